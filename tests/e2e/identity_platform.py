"""A stand-in for the Microsoft identity platform at its real address, for
tests that run in a private network and mount namespace (test_net_*.py).

`IdentityPlatform` maps login.microsoftonline.com to 127.0.0.1 in a hosts
file bind-mounted over /etc/hosts, makes a certificate authority for the
test, adds it to a copy of the system CA bundle bind-mounted over the system
one, and serves HTTPS on 127.0.0.1:443:

  GET  /common/oauth2/v2.0/authorize?...  a sign-in page; after `delay_ms`
       (never when None) it goes on to /common/login/continue
  GET  /common/login/continue   302 to the native-client redirect with
       `code` (or `error`, when `redirect_error` is set)
  POST /common/oauth2/v2.0/token  answers `token_status` / `token_body`
       after `token_delay_s` seconds
  GET  /common/static/painted  requested by the page once it is shown

Every request is recorded in `requests` as (method, path, query, body), and
the Cookie header it carried (None without one) in `cookies` as (path,
header). The sign-in page sets a session cookie, as the real one does.
"""
import http.server
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

HOST = "login.microsoftonline.com"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SESSION_COOKIE = "ESTSAUTH=stand-in-session"

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in to your account</title>
<style>
body {{ font-family: sans-serif; background: #f2f2f2; margin: 0; }}
.box {{ width: 360px; margin: 80px auto; background: white; padding: 44px; box-shadow: 0 2px 6px rgba(0,0,0,.2); }}
h1 {{ font-size: 24px; font-weight: 600; }}
.field {{ border: none; border-bottom: 1px solid #666; width: 100%; padding: 6px 0; font-size: 15px; }}
.next {{ background: #0067b8; color: white; border: none; padding: 8px 32px; margin-top: 24px; float: right; }}
</style></head>
<body><div class="box">
<div><b>Microsoft</b> (stand-in)</div>
<h1>Sign in</h1>
<input class="field" placeholder="Email, phone, or Skype" value="user@example.org">
<button class="next">Next</button><div style="clear: both"></div>
</div>
<script>
window.addEventListener("load", function () {{
  requestAnimationFrame(function () {{ requestAnimationFrame(function () {{ fetch("/common/static/painted"); }}); }});
}});
var delay = {delay};
if (delay >= 0) setTimeout(function () {{ location.href = "/common/login/continue"; }}, delay);
</script>
</body></html>
"""


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self, body=""):
        url = urllib.parse.urlsplit(self.path)
        self.server.platform._record(self.command, url.path, url.query, body, self.headers.get("Cookie"))
        return url

    def _send(self, status, body, content_type="text/html; charset=utf-8", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        platform = self.server.platform
        url = self._record()
        if url.path == "/common/oauth2/v2.0/authorize":
            delay = -1 if platform.delay_ms is None else platform.delay_ms
            self._send(200, PAGE.format(delay=delay), headers=[("Set-Cookie", SESSION_COOKIE + "; Path=/; Secure")])
        elif url.path == "/common/login/continue":
            if platform.redirect_error:
                query = "error=access_denied&error_description=The+user+has+denied+access+to+the+scope+requested."
            else:
                query = "code=" + platform.code
            self._send(302, "", headers=[("Location", "https://%s/common/oauth2/nativeclient?%s" % (HOST, query))])
        elif url.path == "/common/static/painted":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self._send(404, "not here")

    def do_POST(self):
        platform = self.server.platform
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8")
        url = self._record(body)
        platform.content_types.append(self.headers.get("Content-Type"))
        if url.path != "/common/oauth2/v2.0/token":
            self._send(404, "not here")
            return
        time.sleep(platform.token_delay_s)
        self._send(platform.token_status, platform.token_body, "application/json; charset=utf-8")


class IdentityPlatform:
    # The names served at 127.0.0.1, and the handler that answers them.
    hosts = (HOST,)
    handler = _Handler

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="identity-")
        self.requests = []
        self.cookies = []
        self.content_types = []
        self._lock = threading.Lock()
        self._mounted = []
        self.reset()

    def reset(self):
        with self._lock:
            self.requests.clear()
            self.cookies.clear()
        self.content_types.clear()
        self.delay_ms = 0
        self.redirect_error = False
        self.code = "M.C507_BAY.2.U.stand-in-authorization-code"
        self.token_status = 200
        self.token_delay_s = 0
        self.refresh_token = "M.C507_BL2.0.U.-stand-in-refresh-token*Ab!"
        self.token_body = self.token_response()

    def token_response(self):
        return ('{"token_type":"Bearer","scope":"Files.ReadWrite Files.ReadWrite.All Sites.ReadWrite.All",'
                '"expires_in":3600,"ext_expires_in":3600,"access_token":"EwB4A8l6BAAU-stand-in-access-token",'
                '"refresh_token":"%s"}' % self.refresh_token)

    def _record(self, method, path, query, body, cookie=None):
        with self._lock:
            self.requests.append((method, path, query, body))
            self.cookies.append((path, cookie))

    def cookies_to(self, path):
        with self._lock:
            return [cookie for p, cookie in self.cookies if p == path]

    def requests_to(self, path, method=None):
        with self._lock:
            return [r for r in self.requests if r[1] == path and (method is None or r[0] == method)]

    def wait_for_request(self, path, timeout=60.0, count=1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.requests_to(path)
            if len(found) >= count:
                return found
            time.sleep(0.05)
        raise AssertionError(f"no request to {path} within {timeout}s; got {self.requests}")

    # ---- the namespace's view of the world
    def _run(self, *args):
        subprocess.run(list(args), check=True, capture_output=True)

    def _bind(self, source, target):
        self._run("mount", "--bind", source, target)
        self._mounted.append(target)

    def _make_certificates(self):
        ca_key, ca_cert = self._file("ca.key"), self._file("ca.crt")
        key, csr, cert, ext = self._file("server.key"), self._file("server.csr"), self._file("server.crt"), \
            self._file("server.ext")
        self._run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
                  "-days", "2", "-subj", "/CN=Nimbrel test authority",
                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                  "-subj", "/CN=" + self.hosts[0])
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    % ",".join("DNS:" + host for host in self.hosts))
        self._run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                  "-out", cert, "-days", "2", "-extfile", ext)
        return ca_cert, cert, key

    def _file(self, name):
        return os.path.join(self.root, name)

    def start(self):
        ca_cert, cert, key = self._make_certificates()
        hosts = self._file("hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost %s\n::1 localhost\n" % " ".join(self.hosts))
        self._bind(hosts, "/etc/hosts")
        bundle = self._file("ca-certificates.crt")
        shutil.copy(SYSTEM_BUNDLE, bundle)
        with open(bundle, "a") as out, open(ca_cert) as extra:
            out.write("\n" + extra.read())
        self._bind(bundle, SYSTEM_BUNDLE)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), self.handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.server.platform = self
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        for target in reversed(self._mounted):
            subprocess.run(["umount", target], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


def for_test_module():
    """The platform, started, for a test module run in the sandbox with
    --net (where its address leads to it); None elsewhere."""
    from harness import in_sandbox
    if in_sandbox() and os.environ.get("NIMBREL_SANDBOX_NET") == "1":
        return IdentityPlatform().start()
    return None
