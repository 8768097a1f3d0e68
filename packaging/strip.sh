#!/bin/sh
# Strips a binary for the Debian package the way Debian's own packaging
# does: symbols and debugging data, and the .comment and .note sections that
# only name the compilers. scripts/package.sh makes CMake strip with this.
exec strip --remove-section=.comment --remove-section=.note "$@"
