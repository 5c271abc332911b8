"""Requests to the client's sign-in listener, as a browser or another program would send them."""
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
