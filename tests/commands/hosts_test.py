#!/usr/bin/env python3
"""The README's commands on the hosts people have, stood in for here: each
host's /etc/os-release, /etc/apt (sources, mirror lists, apt.conf), apt's
lists (the Release files of its sources, as apt-get update leaves them) and
environment, put in place in a private mount namespace, with this tree's
build/ hidden as in a fresh clone. On each, what scripts/lib/debian-sources
gives for Debian 13, the proxy scripts/lib/apt-proxy hands on, and which stages
scripts/test --stages says it runs or skips, and why.
  hosts_test.py
Exits with 77 where no mount namespace can be had (a plain chroot), or where
this host's apt names no mirror."""

import glob
import os
import subprocess
import sys
import tempfile

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def host_mirror():
    """The stand-ins' Debian mirror: this host's own (any source of it where
    it has no Debian one), ending in /debian as Debian's do."""
    listed = subprocess.run(["apt-get", "indextargets", "--format", "$(ORIGIN) $(REPO_URI)"],
                            capture_output=True, text=True).stdout.split("\n")
    uris = [line.split()[1] for line in listed if len(line.split()) == 2 and line.split()[1].startswith("http")]
    debian = [line.split()[1] for line in listed if line.startswith("Debian ") and line.split()[1].startswith("http")]
    if not (debian or uris):
        return None
    uri = (debian or uris)[0].rstrip("/")
    return uri if uri.endswith("/debian") else uri + "/debian"


MIRROR = host_mirror()
if MIRROR is None:
    print("SKIPPED: this host's apt names no mirror to stand in with")
    sys.exit(77)

failures = 0


def check(what, got, expected):
    global failures
    if got == expected:
        print(f"PASS {what}")
    else:
        failures += 1
        print(f"FAIL {what}\n  got:      {got!r}\n  expected: {expected!r}")


def release(origin, suite, codename, architectures="amd64 arm64 i386"):
    return (f"Origin: {origin}\nLabel: {origin}\nSuite: {suite}\nCodename: {codename}\n"
            f"Architectures: {architectures}\nComponents: main\nDate: Sat, 10 May 2025 00:00:00 UTC\n")


DEBIAN_SOURCES = f"""Types: deb
URIs: {MIRROR}
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: {KEYRING}

Types: deb
URIs: {MIRROR}-security
Suites: bookworm-security
Components: main
Signed-By: {KEYRING}
"""
# A vendor's repository whose suite is named after the release, with a
# keyring only the host has.
VENDOR = "deb [arch=amd64 signed-by=/etc/apt/keyrings/vendor.asc] https://vendor.example/linux/debian bookworm stable\n"
PGDG = "deb [signed-by=/usr/share/postgresql-common/pgdg/apt.postgresql.org.asc] http://pgdg.example/apt bookworm-pgdg main\n"
DEBIAN_BOOKWORM = "ID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n"
UBUNTU = "ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\nVERSION_CODENAME=noble\nUBUNTU_CODENAME=noble\n"
TRIXIE = [f"deb [signed-by={KEYRING}] {MIRROR} trixie main contrib",
          f"deb [signed-by={KEYRING}] {MIRROR} trixie-updates main contrib",
          f"deb [signed-by={KEYRING}] {MIRROR}-security trixie-security main"]

# name: os-release, files under /etc/apt, Release files by (URI, suite), environment.
HOSTS = {
    "Ubuntu 24.04": (UBUNTU, {"sources.list.d/ubuntu.sources": """Types: deb
URIs: http://archive.example/ubuntu/
Suites: noble noble-updates noble-backports
Components: main restricted universe multiverse
Signed-By: /usr/share/keyrings/ubuntu-archive-keyring.gpg

Types: deb
URIs: http://security.example/ubuntu/
Suites: noble-security
Components: main restricted universe multiverse
Signed-By: /usr/share/keyrings/ubuntu-archive-keyring.gpg
"""}, {"noble": ("Ubuntu", "noble", "amd64 i386"), "noble-updates": ("Ubuntu", "noble-updates", "amd64 i386"),
       "noble-backports": ("Ubuntu", "noble-backports", "amd64 i386"),
       "noble-security": ("Ubuntu", "noble-security", "amd64 i386")}, {}),
    "Debian 12 with vendor repositories": (DEBIAN_BOOKWORM, {
        "sources.list.d/debian.sources": DEBIAN_SOURCES, "sources.list.d/vendor.list": VENDOR,
        "sources.list.d/pgdg.list": PGDG,
    }, {"bookworm": ("Debian", "bookworm"), "bookworm-updates": ("Debian", "bookworm-updates"),
        "bookworm-security": ("Debian", "bookworm-security"), "vendor.example bookworm": ("Vendor", "bookworm"),
        "bookworm-pgdg": ("apt.postgresql.org", "bookworm-pgdg")}, {}),
    "Debian 12 whose sources say stable": (DEBIAN_BOOKWORM, {
        "sources.list": f"deb {MIRROR} stable main contrib\ndeb {MIRROR} stable-updates main contrib\n"
                        f"deb {MIRROR}-security stable-security main\n",
        "sources.list.d/vendor.list": VENDOR,
    }, {"stable": ("Debian", "bookworm"), "stable-updates": ("Debian", "bookworm-updates"),
        "stable-security": ("Debian", "bookworm-security"), "vendor.example bookworm": ("Vendor", "bookworm")}, {}),
    "Debian 12 with mirror+file sources": (DEBIAN_BOOKWORM, {
        "sources.list.d/debian.sources": f"""Types: deb
URIs: mirror+file:///etc/apt/mirrors/debian.list
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: {KEYRING}

Types: deb
URIs: mirror+file:///etc/apt/mirrors/debian-security.list
Suites: bookworm-security
Components: main
Signed-By: {KEYRING}
""",
        "mirrors/debian.list": f"# the cloud's own first\n{MIRROR}\tpriority:1\n{MIRROR}-elsewhere\n",
        "mirrors/debian-security.list": f"{MIRROR}-security\n",
    }, {"bookworm": ("Debian", "bookworm"), "bookworm-updates": ("Debian", "bookworm-updates"),
        "bookworm-security": ("Debian", "bookworm-security")}, {}),
    "Debian 12 with a proxy finder": (DEBIAN_BOOKWORM, {
        "sources.list.d/debian.sources": DEBIAN_SOURCES,
        "apt.conf.d/01proxy": 'Acquire::http::Proxy-Auto-Detect "/etc/apt/find-proxy";\n',
        "find-proxy": "#!/bin/sh\necho http://proxy.example:3142\n",
    }, {"bookworm": ("Debian", "bookworm"), "bookworm-updates": ("Debian", "bookworm-updates"),
        "bookworm-security": ("Debian", "bookworm-security")}, {}),
    "Debian 12 with http_proxy only": (DEBIAN_BOOKWORM, {"sources.list.d/debian.sources": DEBIAN_SOURCES},
                                       {"bookworm": ("Debian", "bookworm"),
                                        "bookworm-updates": ("Debian", "bookworm-updates"),
                                        "bookworm-security": ("Debian", "bookworm-security")},
                                       {"http_proxy": "http://proxy.example:3128"}),
}


def make_host(top, os_release, files, releases):
    """The host's files: etc/os-release, etc/apt/..., and apt's lists."""
    etc = os.path.join(top, "etc")
    apt = os.path.join(etc, "apt")
    lists = os.path.join(top, "lists")
    for folder in ("sources.list.d", "apt.conf.d", "preferences.d", "trusted.gpg.d"):
        os.makedirs(os.path.join(apt, folder), exist_ok=True)
    os.makedirs(os.path.join(lists, "partial"))
    with open(os.path.join(etc, "os-release"), "w") as f:
        f.write(os_release)
    with open(os.path.join(etc, "debian_version"), "w") as f:
        f.write("12.12\n" if "ID=debian" in os_release else "trixie/sid\n")
    for name, text in files.items():
        path = os.path.join(apt, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        if text.startswith("#!"):
            os.chmod(path, 0o755)
    # What apt-get update would fetch: a Release file for each suite, an
    # index for each component (empty will do).
    uris = subprocess.run(["apt-get", "-o", f"Dir::Etc={apt}", "-o", f"Dir::State::Lists={lists}",
                           "update", "--print-uris"], capture_output=True, text=True, check=True).stdout
    for line in uris.splitlines():
        uri, filename = line.split()[:2]
        uri = uri.strip("'")
        if filename.endswith("_InRelease"):
            suite = uri.split("/dists/")[1].split("/")[0]
            # "SITE SUITE" where two sites share a suite's name.
            key = next((k for k in releases if " " in k and k.split()[1] == suite and k.split()[0] in uri), suite)
            origin, codename, *arch = releases[key]
            with open(os.path.join(lists, filename[:-len("InRelease")] + "Release"), "w") as f:
                f.write(release(origin, suite, codename, *arch))
        else:
            open(os.path.join(lists, filename), "w").close()
    return etc, lists


def on_host(etc, lists, environment, command):
    """Runs command as on that host: exit status and output."""
    cache = tempfile.mkdtemp()
    mounts = (f'mount --make-rprivate / && mount --bind "$1/os-release" /etc/os-release && '
              f'mount --bind "$1/debian_version" /etc/debian_version && mount --bind "$1/apt" /etc/apt && '
              f'mount --bind "$2" /var/lib/apt/lists && mount -t tmpfs tmpfs "$3/build" && shift 3 && exec "$@"')
    env = ["env", "-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           f"HOME={os.environ.get('HOME', '/root')}", f"XDG_CACHE_HOME={cache}", "LANG=C.UTF-8"]
    env += [f"{k}={v}" for k, v in environment.items()]
    done = subprocess.run(namespace() + ["sh", "-c", mounts, "sh", etc, lists, TREE] + env + command,
                          cwd=TREE, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def namespace():
    return ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--user", "--map-root-user"]) + ["--"]


def stages(output):
    return dict(line.split(": ", 1) for line in output.splitlines() if ": " in line)


def main():
    tried = subprocess.run(namespace() + ["sh", "-c", "mount --make-rprivate / && echo inside"],
                           capture_output=True, text=True)
    if tried.stdout.strip() != "inside":
        print(f"SKIPPED: no mount namespace to be had here: {tried.stderr.strip()}")
        return 77
    root = os.geteuid() == 0
    arm64 = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", "qt6-base-dev:arm64"],
                           capture_output=True, text=True).stdout == "install ok installed"
    # Where this machine's Qt is the Windows kit's (Debian 13), the Windows
    # build needs no Debian 13 root, and so no Debian archive.
    moc = subprocess.run(["sh", "-c", "/usr/lib/qt6/libexec/moc -v 2>/dev/null"], capture_output=True, text=True)
    kits = glob.glob(os.path.join(TREE, "..", "shared", "qt6-mingw", "qt6-mingw-*-x86_64.tar.xz"))
    windows_here = any(os.path.basename(k).split("-")[2] == moc.stdout.split()[-1] for k in kits if moc.stdout.split())
    with tempfile.TemporaryDirectory() as top:
        for name, (os_release, files, releases, environment) in HOSTS.items():
            print(f"== {name}")
            etc, lists = make_host(os.path.join(top, name.replace(" ", "-")), os_release, files, releases)
            sources = on_host(etc, lists, environment, ["scripts/lib/debian-sources", "trixie"])
            proxy = on_host(etc, lists, environment, ["scripts/lib/apt-proxy", MIRROR])
            plan = on_host(etc, lists, environment, ["scripts/test", "--stages"])
            print(plan[1], end="")
            said = stages(plan[1])
            check("the stage selection ends well", plan[0], 0)
            if name.startswith("Ubuntu"):
                check("no Debian archive, said in one line naming DEBIAN_MIRROR",
                      (sources[0], len(sources[1].splitlines()), "DEBIAN_MIRROR" in sources[1]), (3, 1, True))
                for stage in ("real drivers", "packages", "Debian 13", "Windows"):
                    reason = said.get(stage, "")
                    if stage == "Windows" and windows_here:
                        check("Windows: runs, on this machine's Qt, the kit's", reason, "runs")
                        continue
                    check(f"{stage}: skipped, saying what would make it run",
                          reason.startswith("skipped: ") and ("DEBIAN_MIRROR" in reason
                                                              or "build-qt-windows" in reason or not root), True)
                check("arm64: runs where its Qt is installed, else skipped as Ubuntu keeps it elsewhere",
                      said.get("arm64", "").split(":")[0], "runs" if arm64 else "skipped")
                # Where this machine's Qt is the kit's (Debian 13), it builds here.
                if "DEBIAN_MIRROR" in said.get("Windows", ""):
                    windows = on_host(etc, lists, environment, ["scripts/package-windows"])
                    check("scripts/package-windows: stops, saying why in one line",
                          (windows[0], len(windows[1].splitlines())), (2, 1))
                mirrored = {"DEBIAN_MIRROR": MIRROR}
                given = on_host(etc, lists, mirrored, ["scripts/lib/debian-sources", "trixie"])
                check("with DEBIAN_MIRROR: Debian 13's archive there",
                      given, (0, "\n".join(line.replace(" main contrib", " main") for line in TRIXIE) + "\n"))
                plan = on_host(etc, lists, mirrored, ["scripts/test", "--stages"])
                if root:
                    for stage in ("real drivers", "packages", "Debian 13"):
                        check(f"with DEBIAN_MIRROR: {stage} runs", stages(plan[1]).get(stage), "runs")
                continue
            check("Debian 13's archive: Debian's entries alone, renamed, from the same mirror, with Debian's keys",
                  (sources[0], sorted(sources[1].splitlines())), (0, sorted(TRIXIE)))
            check("no other repository, no other keyring", any(
                word in sources[1] for word in ("vendor.example", "pgdg", "keyrings/vendor", "-elsewhere")), False)
            check("real drivers run", said.get("real drivers"), "runs")
            if root:
                check("Debian 13 runs", said.get("Debian 13"), "runs")
                check("packages run", said.get("packages"), "runs")
            expected = {"Debian 12 with a proxy finder": "http_proxy=http://proxy.example:3142\n",
                        "Debian 12 with http_proxy only": "http_proxy=http://proxy.example:3128\n"}.get(name, "")
            check("the proxy handed on, and nothing else", proxy, (0, expected))
    print(f"{'FAILED' if failures else 'passed'}: {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
