// The format's reference implementation, compiled here as the baseline the
// benchmark compares against.
#define QOI_IMPLEMENTATION
#include <qoi.h>
