"""A stand-in for the project's releases on GitHub, on 127.0.0.1: the
releases' API (/repos/torvane/servo/releases) lists each file in SITE's
releases/download/TAG/ folders, as GitHub's API lays them out, and the files
are served from there. Writes its port to PORTFILE once it listens; serves
until killed.
    releases_stand_in.py SITE PORTFILE
"""
import functools
import http.server
import json
import os
import sys

site, portfile = sys.argv[1], sys.argv[2]
downloads = os.path.join(site, "torvane", "servo", "releases", "download")


class Releases(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if not self.path.startswith("/repos/torvane/servo/releases"):
            return super().do_GET()
        base = "http://127.0.0.1:%d/torvane/servo/releases/download" % self.server.server_port
        releases = [
            {
                "tag_name": tag,
                "assets": [
                    {"name": name, "browser_download_url": "%s/%s/%s" % (base, tag, name)}
                    for name in sorted(os.listdir(os.path.join(downloads, tag)))
                ],
            }
            for tag in sorted(os.listdir(downloads), reverse=True)
        ]
        body = json.dumps(releases, indent=2).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Releases, directory=site))
with open(portfile + ".new", "w") as f:
    f.write(str(server.server_port))
os.rename(portfile + ".new", portfile)
server.serve_forever()
