// A sink that drops every line: the baseline that shows what logging costs.
#include "Journal.h"

void Journal::put(const std::string&, const std::string&, const std::string&) {}
void Journal::sync() {}
