#!/usr/bin/env bash
# What scripts/release decides before it builds anything, and what
# scripts/lib/sign-release makes of a release's files, on a clone of this tree
# and a throwaway key:
# - only a clean commit that carries the annotated tag of its version is
#   released, and the refusal names the mismatch;
# - SHA256SUMS lists every file but the .buildinfo files, in one order
#   whatever the locale; signed, it verifies, the same key makes the same
#   bytes, and a changed download or a changed SHA256SUMS fails its check;
#   unsigned, it says so.
# Prints one line per check and a closing "N passed, N failed"; exits
# non-zero on a failure, and with 77 where git or gpg is missing.
#   tests/commands/release_test.sh TREE
set -uo pipefail
tree=$(cd "$1" && pwd)
for tool in git gpg localedef; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
git -C "$tree" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIPPED: $tree is not a git checkout"; exit 77; }
work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null; rm -rf "$work"' EXIT
passed=0 failed=0
check() {
    if [ "$2" = "$3" ]; then
        echo "PASS  $1"
        passed=$((passed + 1))
    else
        echo "FAIL  $1: got '$2', expected '$3'"
        failed=$((failed + 1))
    fi
}

# A repository of this tree's files as they are now, with two commits.
mkdir "$work/clone"
(cd "$tree" && git ls-files -co --exclude-standard -z | tar -c --null -T -) | tar -x -C "$work/clone"
cd "$work/clone"
commit() { git -c user.name=test -c user.email=test@invalid commit -q "$@"; }
git init -q
git add -A
commit -m "The tree as it is"
echo >>README.md
commit -a -m "One more"
. scripts/lib/version
said() { scripts/release --check 2>&1 | tail -1; }
tag() { git -c user.name=test -c user.email=test@invalid tag "$@"; }
check "untagged: refused" "$(said)" \
    "scripts/release: there is no tag v$version for version $version (CMakeLists.txt): tag the commit to release with git tag -a v$version"
tag v9.9 -m "another version"
check "tagged for another version: refused, naming it" "$(said)" \
    "scripts/release: there is no tag v$version for version $version (CMakeLists.txt); HEAD is tagged v9.9: tag the commit to release with git tag -a v$version"
tag "v$version"
check "a lightweight tag: refused" "$(said)" \
    "scripts/release: v$version is a lightweight tag; a release is made from an annotated one (git tag -a v$version)"
git tag -d "v$version" >/dev/null
tag -a "v$version" -m "release" HEAD~1
check "the tag on another commit: refused" "$(said)" \
    "scripts/release: v$version is $(git rev-parse --short HEAD~1), not HEAD ($(git rev-parse --short HEAD)), which is tagged v9.9: check out v$version"
git tag -d "v$version" >/dev/null
tag -a "v$version" -m "release"
check "its tag: released" "$(said)" \
    "scripts/release: would release v$version ($(git rev-parse --short HEAD)), Debian version $debian_version"
echo changed >>README.md
check "with changes in the tree: refused" "$(scripts/release --check 2>&1 | head -1)" \
    "scripts/release: the tree has changes; a release is made from a tagged commit alone:"
git checkout -q README.md

# A throwaway key dated before the release.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --faked-system-time "$((SOURCE_DATE_EPOCH - 86400))!" --passphrase '' \
    --quick-generate-key "Release test <release-test@invalid>" ed25519 sign never 2>/dev/null
key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')

# The tag, with a key: signed by it, or refused.
git tag -d "v$version" >/dev/null
tag -a "v$version" -m "release"
check "with RELEASE_KEY, a tag it did not sign: refused, naming git tag -s" "$(RELEASE_KEY=$key scripts/release --check 2>&1 | tail -1)" \
    "scripts/release: v$version is not signed by RELEASE_KEY ($key): make it with git tag -s v$version -u $key"
git tag -d "v$version" >/dev/null
tag -s -u "$key" "v$version" -m "release"
check "with RELEASE_KEY, a tag it signed: released" "$(RELEASE_KEY=$key scripts/release --check 2>&1 | tail -1)" \
    "scripts/release: would release v$version ($(git rev-parse --short HEAD)), Debian version $debian_version"
check "git verify-tag v$version" "$(git verify-tag "v$version" >/dev/null 2>&1 && echo good)" good

# A release's files, stood in for, each naming the others as Debian's do.
dist=$work/dist
mkdir "$dist"
for file in torvane-servo_1.0.orig.tar.xz torvane-servo_1.0-1.debian.tar.xz torvane-servo_1.0-1_amd64.deb \
    torvane-servo-1.0-win64.zip torvane-servo-1.0-win64.msi; do
    echo "$file" >"$dist/$file"
done
cp "$dist/torvane-servo_1.0.orig.tar.xz" "$dist/torvane-servo-1.0.tar.xz"
listing() {
    printf '%s\nChecksums-Sha256:\n' "$1"
    shift
    for file; do
        printf ' %s %s %s\n' "$(sha256sum <"$dist/$file" | cut -d' ' -f1)" "$(stat -c %s "$dist/$file")" "$file"
    done
}
listing "Source: torvane-servo" torvane-servo_1.0.orig.tar.xz torvane-servo_1.0-1.debian.tar.xz \
    >"$dist/torvane-servo_1.0-1.dsc"
cp -a "$dist" "$work/unsigned"
dsc_signed=$(RELEASE_KEY=$key scripts/lib/sign-release --dsc "$dist/torvane-servo_1.0-1.dsc" 2>/dev/null)
check "the .dsc signed before the builds: it says so" "$dsc_signed" "signed with $key: torvane-servo_1.0-1.dsc"
# Built from the signed .dsc: its .buildinfo names the .deb alone.
listing "Source: torvane-servo" torvane-servo_1.0-1_amd64.deb >"$dist/torvane-servo_1.0-1_amd64.buildinfo"
cp "$dist/torvane-servo_1.0-1_amd64.buildinfo" "$work/unsigned/"
signed=$(RELEASE_KEY=$key scripts/lib/sign-release "$dist" 2>/dev/null)
check "signed: it says so" "$signed" \
    "signed with $key: the .buildinfo files, the tarball, and SHA256SUMS (SHA256SUMS.asc)"
check "SHA256SUMS: every file but the .buildinfo, in C order" "$(awk '{ print $2 }' "$dist/SHA256SUMS" | paste -sd ' ' -)" \
    "torvane-servo-1.0-win64.msi torvane-servo-1.0-win64.zip torvane-servo-1.0.tar.xz torvane-servo-1.0.tar.xz.asc torvane-servo_1.0-1.debian.tar.xz torvane-servo_1.0-1.dsc torvane-servo_1.0-1_amd64.deb torvane-servo_1.0.orig.tar.xz"
verify() { gpg --batch --verify "$1" "$2" >/dev/null 2>&1 && echo good || echo bad; }
check "gpg --verify SHA256SUMS.asc SHA256SUMS" "$(verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS")" good
check "gpg --verify on the tarball's signature" "$(verify "$dist/torvane-servo-1.0.tar.xz.asc" "$dist/torvane-servo-1.0.tar.xz")" good
check "the .dsc's own signature" "$(gpg --batch --verify "$dist/torvane-servo_1.0-1.dsc" >/dev/null 2>&1 && echo good)" good
check "the .buildinfo's own signature" "$(gpg --batch --verify "$dist/torvane-servo_1.0-1_amd64.buildinfo" >/dev/null 2>&1 && echo good)" good
check "sha256sum -c" "$(cd "$dist" && sha256sum -c --quiet SHA256SUMS >/dev/null 2>&1 && echo good)" good
check "every checksum any file gives matches the file published" "$(scripts/lib/check-release "$dist" 2>&1)" \
    "every file agrees: 3 checksums in the .dsc, .buildinfo and .changes files, and SHA256SUMS"
# A .buildinfo made against the .dsc before it was signed names another.
mismatch=$work/mismatch
cp -a "$dist" "$mismatch"
listing "Source: torvane-servo" torvane-servo_1.0-1_amd64.deb >"$mismatch/torvane-servo_1.0-1_amd64.buildinfo"
cp "$work/unsigned/torvane-servo_1.0-1.dsc" "$mismatch/unsigned.dsc"
(cd "$mismatch" && printf ' %s %s torvane-servo_1.0-1.dsc\n' "$(sha256sum <unsigned.dsc | cut -d' ' -f1)" \
    "$(stat -c %s unsigned.dsc)" >>torvane-servo_1.0-1_amd64.buildinfo && rm unsigned.dsc)
check "a .buildinfo naming the .dsc as it was before its signature: refused, naming both" \
    "$(scripts/lib/check-release "$mismatch" 2>&1 >/dev/null | head -1)" \
    "check-release: torvane-servo_1.0-1_amd64.buildinfo names another torvane-servo_1.0-1.dsc than the one published"
# The same key, another time and locale: the same bytes.
again=$work/again
cp -a "$work/unsigned" "$again"
locale=$work/locale
mkdir -p "$locale"
localedef -i de_DE -f UTF-8 "$locale/de_DE.UTF-8" 2>/dev/null
if [ -e "$locale/de_DE.UTF-8/LC_COLLATE" ]; then
    export LOCPATH=$locale
    lang=de_DE.UTF-8
else
    lang=C.UTF-8
    echo "(de_DE.UTF-8 could not be made here, the locales package's sources missing: signed again under $lang)"
fi
RELEASE_KEY=$key LANG=$lang TZ=Etc/GMT-14 scripts/lib/sign-release --dsc "$again/torvane-servo_1.0-1.dsc" >/dev/null 2>&1
RELEASE_KEY=$key LANG=$lang TZ=Etc/GMT-14 scripts/lib/sign-release "$again" >/dev/null 2>&1
unset LOCPATH
same=yes
for file in SHA256SUMS SHA256SUMS.asc torvane-servo_1.0-1.dsc torvane-servo-1.0.tar.xz.asc; do
    cmp -s "$dist/$file" "$again/$file" || same="$file differs"
done
check "signed again elsewhere ($lang, another time zone): SHA256SUMS, the signatures and the .dsc the same" "$same" yes
echo tampered >>"$dist/torvane-servo_1.0-1_amd64.deb"
check "a changed download fails sha256sum -c" "$(cd "$dist" && sha256sum -c --quiet SHA256SUMS >/dev/null 2>&1 && echo good || echo bad)" bad
check "a changed download fails the release's check" "$(scripts/lib/check-release "$dist" >/dev/null 2>&1 && echo good || echo bad)" bad
sed -i 's/^/ /' "$again/SHA256SUMS"
check "a changed SHA256SUMS fails its signature" "$(verify "$again/SHA256SUMS.asc" "$again/SHA256SUMS")" bad
# A key made after the release (a new key, or a new signing subkey), now.
gpg --batch --quiet --passphrase '' --quick-generate-key "Newer key <newer-key@invalid>" ed25519 sign never 2>/dev/null
newer=$(gpg --batch --with-colons --list-secret-keys "newer-key@invalid" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
later=$work/later
cp -a "$work/unsigned" "$later"
RELEASE_KEY=$newer scripts/lib/sign-release "$later" >/dev/null 2>&1 || true
check "a key newer than the release: gpg --verify SHA256SUMS.asc SHA256SUMS" \
    "$([ -e "$later/SHA256SUMS.asc" ] && verify "$later/SHA256SUMS.asc" "$later/SHA256SUMS")" good
unsigned=$(scripts/lib/sign-release "$work/unsigned")
check "unsigned: it says so" "$unsigned" \
    "UNSIGNED: no RELEASE_KEY given; SHA256SUMS has no signature (SHA256SUMS.asc), nor has the tarball"
check "unsigned: no signature" "$(ls "$work/unsigned" | grep -c '\.asc$')" 0

# uscan, as a packager runs it, against a stand-in of the releases on
# 127.0.0.1, with the release key put in place as docs/testing.md says.
if command -v uscan >/dev/null && command -v python3 >/dev/null; then
    site=$work/site
    downloads=$site/torvane/servo/releases/download/v$version
    mkdir -p "$downloads" "$work/packaging/debian/upstream" "$work/upstream/torvane-servo-$version"
    echo source >"$work/upstream/torvane-servo-$version/README.md"
    tar -C "$work/upstream" -cJf "$downloads/torvane-servo-$version.tar.xz" "torvane-servo-$version"
    gpg --batch --yes --quiet --local-user "$key" --armor --detach-sign \
        --output "$downloads/torvane-servo-$version.tar.xz.asc" "$downloads/torvane-servo-$version.tar.xz"
    python3 "$tree/tests/commands/releases_stand_in.py" "$site" "$work/port" &
    stand_in=$!
    for _ in $(seq 100); do
        [ -s "$work/port" ] || sleep 0.1
    done
    port=$(cat "$work/port" 2>/dev/null || true)
    cp debian/changelog "$work/packaging/debian/"
    sed -e "s,https://api.github.com,http://127.0.0.1:$port,; s,https://github.com,http://127.0.0.1:$port," \
        -e 's,pgpmode=none,pgpsigurlmangle=s%$%.asc%,' debian/watch >"$work/packaging/debian/watch"
    gpg --batch --armor --export --export-options export-minimal "$key" >"$work/packaging/debian/upstream/signing-key.asc"
    report=$(cd "$work/packaging" && uscan --report --verbose 2>&1)
    check "uscan --report: the newest version on the releases page is $version" \
        "$(grep -o "Newest version of torvane-servo on remote site is [^,]*" <<<"$report")" \
        "Newest version of torvane-servo on remote site is $version"
    check "uscan --report: it is the release's tarball" \
        "$(grep -c "releases/download/v$version/torvane-servo-$version.tar.xz\$" <<<"$report" | sed 's/^[1-9][0-9]*$/found/')" found
    fetched() { (cd "$work/packaging" && rm -rf ../got && mkdir ../got && uscan --download-current-version --destdir ../got >"$work/uscan.log" 2>&1) && echo taken || echo refused; }
    check "uscan: the tarball taken, its signature good" "$(fetched)" taken
    check "uscan: the tarball is the one published" \
        "$(cmp -s "$work/got/torvane-servo-$version.tar.xz" "$downloads/torvane-servo-$version.tar.xz" && echo same)" same
    asc=$downloads/torvane-servo-$version.tar.xz.asc
    awk 'NR == 3 { c = substr($0, 10, 1); $0 = substr($0, 1, 9) (c == "A" ? "B" : "A") substr($0, 11) } 1' "$asc" >"$asc.new"
    mv "$asc.new" "$asc"
    check "uscan: with its signature changed by a byte, the tarball refused for it" \
        "$(fetched) $(grep -c -i 'signature' "$work/uscan.log" | sed 's/^[1-9][0-9]*$/naming the signature/')" \
        "refused naming the signature"
    kill "$stand_in"
    wait "$stand_in" 2>/dev/null || true
else
    echo "(uscan or python3 is not installed: the watch file was not tried)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
