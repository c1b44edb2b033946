"""Local servers for the URL client's and the mail and transfer handlers' tests, all on
127.0.0.1 and each recording what it received: HTTP and HTTPS (Python's http.server),
FTP (pyftpdlib), IMAP and POP3 (dovecot over a maildir fixture), SMTP (aiosmtpd), a POP3
server whose answers never end; and a test CA with a server certificate for "localhost"/127.0.0.1 and one for a wrong host.
Nothing here talks to any other machine. Debian's modules need /usr/bin/python3.

Dovecot listens on fixed ports (IMAP_PORT, POP3_PORT): use it inside a network namespace
of the test's own (boxharness.enter_namespaces(net=True)). The Python servers ask the
kernel for a free port.
"""
import email.parser
import email.policy
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

IMAP_PORT = 143
POP3_PORT = 110


def wait_port(port, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class TestCA:
    """A CA, a server certificate for localhost/127.0.0.1 and one for wrong.example."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="testca.")
        d = self.dir

        def run(*args):
            subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key",
            "-out", d + "/ca.crt", "-days", "30", "-subj", "/CN=boxhost test CA")
        for name, san in (("server", "DNS:localhost,IP:127.0.0.1"), ("wrong", "DNS:wrong.example")):
            run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "%s/%s.key" % (d, name),
                "-out", "%s/%s.csr" % (d, name), "-subj", "/CN=%s" % san.split(",")[0][4:])
            with open("%s/%s.ext" % (d, name), "w") as f:
                f.write("subjectAltName=%s\n" % san)
            run("x509", "-req", "-in", "%s/%s.csr" % (d, name), "-CA", d + "/ca.crt",
                "-CAkey", d + "/ca.key", "-CAcreateserial", "-out", "%s/%s.crt" % (d, name),
                "-days", "30", "-extfile", "%s/%s.ext" % (d, name))
        self.ca = d + "/ca.crt"

    def context(self, name="server"):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain("%s/%s.crt" % (self.dir, name), "%s/%s.key" % (self.dir, name))
        return ctx

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class HttpServer:
    """GET /files/<name> serves files[name]; GET /slow/<n> n KiB at about 100 KiB/s;
    GET /empty an empty body; GET /redirect?to=
    a 302 to that URL; GET /stall accepts and never answers; GET /endless streams a chunked
    body without end (until the client leaves or end_endless is set; streamed counts the
    bytes), GET /endless?cap=<n> ends it after n bytes; GET /announced/<n> announces n
    bytes and sends none; PUT stores the body in
    uploads[path]; POST takes a multipart form. With auth=(user, password) every request
    needs HTTP Basic credentials. Every request lands in requests as a dict: method, path,
    headers, body, parts ({name: (filename, bytes)} for multipart)."""

    def __init__(self, tls_context=None, auth=None):
        self.files, self.uploads, self.requests = {}, {}, []
        self.auth = auth
        self.stop_event = threading.Event()
        self.end_endless = threading.Event()
        self.streamed = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def _record(self, body):
                req = {"method": self.command, "path": self.path,
                       "headers": dict(self.headers.items()), "body": body, "parts": {}}
                ctype = self.headers.get("Content-Type", "")
                if ctype.startswith("multipart/form-data"):
                    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                        b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
                    for part in msg.iter_parts():
                        req["parts"][part.get_param("name", header="content-disposition")] = (
                            part.get_filename(), part.get_payload(decode=True))
                outer.requests.append(req)
                return req

            def _authorised(self):
                if outer.auth is None:
                    return True
                import base64
                want = "Basic " + base64.b64encode(("%s:%s" % outer.auth).encode()).decode()
                if self.headers.get("Authorization") == want:
                    return True
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="test"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return False

            def _reply(self, code, body=b"", headers=()):
                self.send_response(code)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _body(self):
                n = int(self.headers.get("Content-Length", "0") or 0)
                if n:
                    return self.rfile.read(n)
                if self.headers.get("Transfer-Encoding", "") == "chunked":
                    data = b""
                    while True:
                        size = int(self.rfile.readline().strip(), 16)
                        if size == 0:
                            self.rfile.readline()
                            return data
                        data += self.rfile.read(size)
                        self.rfile.readline()
                return b""

            def do_GET(self):
                self._record(b"")
                if not self._authorised():
                    return
                u = urllib.parse.urlparse(self.path)
                if u.path.startswith("/files/") and u.path[7:] in outer.files:
                    return self._reply(200, outer.files[u.path[7:]])
                if u.path == "/empty":
                    return self._reply(200)
                if u.path == "/redirect":
                    to = urllib.parse.parse_qs(u.query)["to"][0]
                    return self._reply(302, b"", [("Location", to)])
                if u.path.startswith("/slow/"):
                    # n KiB at about 100 KiB/s
                    n = int(u.path[6:])
                    self.send_response(200)
                    self.send_header("Content-Length", str(n * 1024))
                    self.end_headers()
                    for _ in range(n):
                        self.wfile.write(b"s" * 1024)
                        self.wfile.flush()
                        time.sleep(0.01)
                    return
                if u.path == "/stall":
                    outer.stop_event.wait(120)
                    return
                if u.path == "/endless":
                    cap = int(urllib.parse.parse_qs(u.query).get("cap", ["-1"])[0])
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    chunk = b"e" * 65536
                    sent = 0
                    try:
                        while not (outer.end_endless.is_set() or outer.stop_event.is_set() or
                                   0 <= cap <= sent):
                            sent += len(chunk)
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                            outer.streamed += len(chunk)
                        self.wfile.write(b"0\r\n\r\n")
                    except OSError:
                        pass  # the client left
                    return
                if u.path.startswith("/announced/"):
                    self.send_response(200)
                    self.send_header("Content-Length", u.path[11:])
                    self.end_headers()
                    self.wfile.flush()
                    outer.stop_event.wait(120)
                    return
                self._reply(404, b"not here")

            def do_PUT(self):
                if self.headers.get("Expect", "").lower() == "100-continue" and outer.auth is None:
                    pass
                body = self._body()
                self._record(body)
                if not self._authorised():
                    return
                outer.uploads[self.path] = body
                self._reply(201, b"stored")

            def do_POST(self):
                body = self._body()
                self._record(body)
                if not self._authorised():
                    return
                self._reply(200, b"posted")

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # clients that hang up (time-out tests) are no news

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        if tls_context is not None:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.scheme = "https" if tls_context is not None else "http"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, host="127.0.0.1"):
        return "%s://%s:%d%s" % (self.scheme, host, self.port, path)

    def stop(self):
        self.stop_event.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class FtpServer:
    """pyftpdlib on a home directory with the user "user"/"pass"; every command lands in
    commands as (command, argument)."""

    def __init__(self):
        import logging
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            from pyftpdlib.authorizers import DummyAuthorizer
            from pyftpdlib.handlers import FTPHandler
            from pyftpdlib.servers import ThreadedFTPServer
        quiet = logging.getLogger("pyftpdlib")
        quiet.addHandler(logging.NullHandler())
        quiet.propagate = False
        quiet.setLevel(logging.CRITICAL)
        self.home = tempfile.mkdtemp(prefix="ftphome.")
        self.commands = []
        auth = DummyAuthorizer()
        auth.add_user("user", "pass", self.home, perm="elradfmwMT")
        outer = self

        class Handler(FTPHandler):
            def pre_process_command(self, line, cmd, arg):
                outer.commands.append((cmd, arg))
                return super().pre_process_command(line, cmd, arg)

        Handler.authorizer = auth
        Handler.passive_ports = None
        self.server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       kwargs={"handle_exit": False}, daemon=True)
        self.thread.start()

    def url(self, path=""):
        return "ftp://127.0.0.1:%d/%s" % (self.port, path)

    def stop(self):
        self.server.close_all()
        shutil.rmtree(self.home, ignore_errors=True)


class MailStore:
    """Dovecot serving IMAP (IMAP_PORT) and POP3 (POP3_PORT) for "user"/"pass" over a
    maildir. Needs a network namespace of its own (fixed ports) and root."""

    def __init__(self, messages=()):
        import pwd
        self.dir = tempfile.mkdtemp(prefix="dovecot.")
        os.chmod(self.dir, 0o755)
        nobody = pwd.getpwnam("nobody")
        self.home = self.dir + "/home"
        for sub in ("cur", "new", "tmp"):
            os.makedirs(self.home + "/Maildir/" + sub)
        for i, msg in enumerate(messages):
            with open("%s/Maildir/cur/%d.M%dP1.test:2,S" % (self.home, 1000 + i, i), "wb") as f:
                f.write(msg if isinstance(msg, bytes) else msg.encode())
        for dirpath, dirs, files in os.walk(self.home):
            for n in dirs + files + [""]:
                os.chown(os.path.join(dirpath, n), nobody.pw_uid, nobody.pw_gid)
        with open(self.dir + "/users", "w") as f:
            f.write("user:{PLAIN}pass:%d:%d::%s::\n" % (nobody.pw_uid, nobody.pw_gid, self.home))
        os.makedirs(self.dir + "/run")
        conf = self.dir + "/dovecot.conf"
        with open(conf, "w") as f:
            f.write("""
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:~/Maildir
first_valid_uid = 1
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/users
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {d}/users
}}
service imap-login {{
  inet_listener imap {{
    port = {imap}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {pop3}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
service stats {{
  unix_listener stats-reader {{
    mode = 0600
  }}
  unix_listener stats-writer {{
    mode = 0600
  }}
}}
""".format(d=self.dir, imap=IMAP_PORT, pop3=POP3_PORT))
        self.proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not (wait_port(IMAP_PORT) and wait_port(POP3_PORT)):
            self.stop()
            raise RuntimeError("dovecot did not come up: " + self.log())

    def log(self):
        try:
            with open(self.dir + "/dovecot.log") as f:
                return f.read()
        except OSError:
            return ""

    def messages(self):
        """The bodies of the mails left in INBOX, in name order."""
        out = []
        for sub in ("cur", "new"):
            d = self.home + "/Maildir/" + sub
            for n in sorted(os.listdir(d)):
                with open(os.path.join(d, n), "rb") as f:
                    out.append(f.read())
        return out

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


class SmtpServer:
    """aiosmtpd on a free port; every mail lands in mails as a dict: mail_from, rcpt_tos,
    content (bytes)."""

    def __init__(self):
        from aiosmtpd.controller import Controller
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        self.mails = []
        outer = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                outer.mails.append({"mail_from": envelope.mail_from,
                                    "rcpt_tos": list(envelope.rcpt_tos),
                                    "content": envelope.original_content or envelope.content})
                return "250 OK"

        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.port)
        self.controller.start()

    def url(self):
        return "smtp://127.0.0.1:%d" % self.port

    def stop(self):
        self.controller.stop()


class EndlessPop3:
    """A POP3 server on a free port whose LIST and RETR answers run far past any bound of the
    tests (cap bytes, 64 MiB: a client without a bound still ends); any user name and
    password are taken."""

    def __init__(self, cap=64 << 20):
        import socketserver

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                w = self.wfile
                try:
                    w.write(b"+OK endless\r\n")
                    for line in self.rfile:
                        word = line.split(b" ", 1)[0].strip().upper()
                        if word == b"QUIT":
                            w.write(b"+OK bye\r\n")
                            return
                        if word in (b"LIST", b"RETR"):
                            w.write(b"+OK here it comes\r\n")
                            n = sent = 0
                            while sent < cap:
                                n += 1
                                line = b"%d 100\r\n" % n if word == b"LIST" else b"x" * 998 + b"\r\n"
                                w.write(line)
                                sent += len(line)
                            w.write(b".\r\n")
                            continue
                        w.write(b"+OK\r\n" if word in (b"USER", b"PASS", b"NOOP") else b"-ERR no\r\n")
                except OSError:
                    pass

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self):
        return "pop3://127.0.0.1:%d" % self.port

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class SilentServer:
    """Accepts connections and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(c)

    def stop(self):
        self.sock.close()
        for c in self.conns:
            c.close()
