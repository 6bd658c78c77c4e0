"""Prints the folder, relative to the prefix given, where this Python finds
installed packages: what CMake installs the corval package into."""
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
schemes = sysconfig.get_scheme_names()
if prefix == "/usr" and "deb_system" in schemes:
    scheme, base = "deb_system", prefix
elif prefix == "/usr/local" and "posix_local" in schemes:
    scheme, base = "posix_local", "/usr"  # that scheme adds the "local" itself
else:
    scheme, base = ("nt" if os.name == "nt" else "posix_prefix"), prefix
path = sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base})
print(os.path.relpath(path, prefix).replace(os.sep, "/"))
