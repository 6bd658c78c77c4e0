"""Prints the folder, relative to the prefix given, where this Python finds
installed packages: what `cmake --install` puts the corval package into."""
import os
import site
import sys
import sysconfig


def scheme_for(prefix):
    """The install scheme whose packages this interpreter imports below prefix,
    and the base to give it."""
    schemes = sysconfig.get_scheme_names()
    if prefix == "/usr" and "deb_system" in schemes:
        return "deb_system", prefix  # Debian's own packages
    if prefix == "/usr/local" and "posix_local" in schemes:
        return "posix_local", "/usr"  # that scheme adds the "local" itself
    if prefix == os.path.normpath(site.getuserbase()):
        return sysconfig.get_preferred_scheme("user"), prefix  # ~/.local: the user site
    return ("nt" if os.name == "nt" else "posix_prefix"), prefix


prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
scheme, base = scheme_for(prefix)
path = sysconfig.get_path("platlib", scheme,
                          vars={"base": base, "platbase": base, "userbase": base})
print(os.path.relpath(path, prefix).replace(os.sep, "/"))
