"""Requests to the client's sign-in listener, as a browser or another program would send them."""
import subprocess
import urllib.error
import urllib.request


def listener_get(port, path):
    """GET from a sign-in listener: (status, body); "refused" when nothing listens."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    except urllib.error.URLError:
        return "refused"
    except OSError:  # taken from the backlog of a listener that closed meanwhile
        return "reset"


def as_nobody(script):
    """Runs a Python `script` as another account (nobody); what it printed, else its error."""
    done = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           "/usr/bin/python3", "-c", script],
                          capture_output=True, text=True, timeout=20)
    return done.stdout.strip() or done.stderr.strip()


def bind_as_nobody(port):
    """What another account gets when it binds 127.0.0.1:`port`, reusing the address as a
    server would (so only a listener keeps it): "bound" or the errno name."""
    return as_nobody("import errno, socket\n"
                     "s = socket.socket()\n"
                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                     "try:\n"
                     f"    s.bind(('127.0.0.1', {port})); print('bound')\n"
                     "except OSError as e:\n"
                     "    print(errno.errorcode.get(e.errno, e.errno))\n")


def listener_get_as_nobody(port, path):
    """Another account's GET to a sign-in listener: what it heard, "nothing" when the
    connection was closed without a byte."""
    return as_nobody("import socket\n"
                     f"s = socket.create_connection(('127.0.0.1', {port}), timeout=5)\n"
                     f"s.sendall(b'GET {path} HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')\n"
                     "try:\n"
                     "    heard = s.recv(65536)\n"
                     "except ConnectionResetError:\n"
                     "    heard = b''\n"
                     "print(heard.decode(errors='replace') or 'nothing')\n")
