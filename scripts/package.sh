#!/usr/bin/env bash
# Builds Tevarro's Debian package the Debian way (dpkg-buildpackage, dh) into
# build-package/, checks it with lintian, and prints its size and dependencies.
# Installs the build tools with apt-get when they are missing.
#
# The test suite runs in the package build (headless); DEB_BUILD_OPTIONS=nocheck
# skips it when the same tree has just been tested.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package

out=build-package
# dpkg-buildpackage writes its results beside the source folder, so the
# package is built from a copy inside build-package/ and the tree stays clean.
rm -rf "$out"
mkdir -p "$out/tevarro"
tar --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$out/tevarro"

start=$SECONDS
(
    cd "$out/tevarro"
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=${PACKAGE_JOBS:-2}"
    dpkg-buildpackage -us -uc -b
)
echo "Package built in $((SECONDS - start)) s"

changes=$(ls "$out"/tevarro_*.changes)
deb=$(ls "$out"/tevarro_*.deb)

# Errors fail the build; warnings are shown (each one is fixed or carries an
# override in debian/ that says why).
echo "lintian $(lintian --version | awk '{print $2}'):"
lintian --fail-on error --info --display-level '>=warning' "$changes"
echo "lintian: no errors"

# The installed desktop entry and metainfo, as the package holds them.
tree="$out/tevarro/debian/tevarro"
desktop-file-validate "$tree"/usr/share/applications/io.github.tevarro.Tevarro.desktop
appstreamcli validate --no-net "$tree"/usr/share/metainfo/io.github.tevarro.Tevarro.metainfo.xml

echo "Package: $deb ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb" Version Installed-Size Depends Recommends
