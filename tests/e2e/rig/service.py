"""A fake Norv service on 127.0.0.1 (aiohttp, on a thread of its own).

- GET "/" serves a small web app (webapp.html) that reports what it sees to POST /report and
  polls GET /next-action for what the test wants it to do;
- GET "/health" answers {"ok":true};
- any other path answers as the test configured it with respond() (else 404), and every
  request is recorded with its headers and body;
- "/ws" is the WebSocket event stream: it checks the cookie and origin the test asks for,
  records the client's pings and sends the messages the test queues."""
import asyncio
import itertools
import json as jsonlib
import threading
from dataclasses import dataclass, field
from pathlib import Path

from aiohttp import WSMsgType, web

from .waiting import wait_until

WEBAPP_HTML = (Path(__file__).parent / "webapp.html").read_text()
_UNSET = object()


def _headers(message):
    """Header names lower-cased; a repeated header's values joined with ", "."""
    headers = {}
    for name, value in message.headers.items():
        name = name.lower()
        headers[name] = f"{headers[name]}, {value}" if name in headers else value
    return headers


async def _send_frame(socket, message):
    if isinstance(message, bytes):
        await socket.send_bytes(message)
    else:
        await socket.send_str(message)


@dataclass
class Request:
    method: str
    path: str
    query: dict
    headers: dict  # lower-case names
    body: bytes

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return jsonlib.loads(self.body)


@dataclass
class Reply:
    status: int = 200
    json: object = _UNSET
    body: object = b""  # bytes or str, used when json is unset
    content_type: str = None
    headers: dict = None
    delay: float = 0.0  # seconds to wait before answering


@dataclass
class WsClient:
    """One WebSocket handshake at /ws and, if accepted, its connection."""
    query: dict
    headers: dict
    rejected: str = None  # "cookie" or "origin" when the handshake was refused
    open: bool = False
    pings: list = field(default_factory=list)     # payloads of the client's ping frames
    received: list = field(default_factory=list)  # text frames from the client
    socket: object = None


class FakeService:
    def __init__(self, port=0):
        self._lock = threading.Lock()
        self._routes = {}
        self._requests = []
        self._reports = []
        self._actions = []
        self._action_seqs = itertools.count(1)
        self._handed = {}  # page id -> (seq, where, action) last handed to that page
        self._report_ids = set()
        self._script_ids = itertools.count(1)
        self.ws_clients = []
        self._ws_pending = []
        self._ws_cookie = None
        self._ws_origin = None
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self.port = self._on_loop(self._start(port))
        self.url = f"http://127.0.0.1:{self.port}"

    def _on_loop(self, coroutine, timeout=10):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout)

    async def _start(self, port):
        app = web.Application()
        app.router.add_route("*", "/{tail:.*}", self._handle)
        app.on_shutdown.append(self._close_sockets)
        self._runner = web.AppRunner(app, access_log=None)
        await self._runner.setup()
        site = web.TCPSite(self._runner, "127.0.0.1", port, shutdown_timeout=1.0)
        await site.start()
        return self._runner.addresses[0][1]

    def close(self):
        self._on_loop(self._runner.cleanup(), timeout=15)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5)
        self._loop.close()

    # ---- HTTP API as the test configures it ----

    def respond(self, path, json=_UNSET, status=200, method="GET", body=b"",
                content_type=None, headers=None, delay=0.0):
        """From now on answer `method path` with this status and JSON (or body)."""
        with self._lock:
            self._routes[(method, path)] = Reply(status, json, body, content_type, headers,
                                                 delay)

    def requests(self, path=None, method=None):
        """Recorded requests (all but the web app's own /report and /next-action)."""
        with self._lock:
            return [r for r in self._requests
                    if (path is None or r.path == path) and (method is None or r.method == method)]

    def wait_for_request(self, path, method=None, timeout=10.0):
        """Waits for a request to `path` and returns the first one."""
        return wait_until(lambda: (self.requests(path, method) or [None])[0], timeout,
                          f"a request to {path}")

    async def _handle(self, request):
        path = request.path
        if path == "/ws":
            return await self._websocket(request)
        if path == "/report" and request.method == "POST":
            report = await request.json()  # never await while holding the lock
            report_id = report.pop("reportId", None)
            with self._lock:
                if report_id is None or report_id not in self._report_ids:
                    self._report_ids.add(report_id)
                    self._reports.append(report)
            return web.json_response({"ok": True})
        if path == "/next-action":
            query = request.query
            return web.json_response(self._take_action(
                query.get("location", ""), query.get("page"), int(query.get("seen") or 0)))

        record = Request(request.method, path, dict(request.query), _headers(request),
                         await request.read())
        with self._lock:
            self._requests.append(record)
            reply = self._routes.get((request.method, path))
        if reply is None:
            if request.method == "GET" and path == "/":
                reply = Reply(body=WEBAPP_HTML, content_type="text/html")
            elif request.method == "GET" and path == "/health":
                reply = Reply(json={"ok": True})
            else:
                reply = Reply(404, json={"error": "not found"})
        if reply.delay:
            await asyncio.sleep(reply.delay)
        if reply.json is not _UNSET:
            return web.json_response(reply.json, status=reply.status, headers=reply.headers)
        body = reply.body.encode() if isinstance(reply.body, str) else reply.body
        return web.Response(status=reply.status, body=body, headers=reply.headers,
                            content_type=reply.content_type or "application/octet-stream")

    # ---- driving the web app page ----

    def act(self, action, where=None):
        """Queues an action for the next web app page that polls; with `where`, only for a
        page whose location contains that text (or, when `where` is a function, for which
        where(location) is true)."""
        with self._lock:
            self._actions.append((next(self._action_seqs), where, action))

    def _take_action(self, location, page, seen):
        """The page's next action. A page tells which action it saw last: one whose answer it
        never got (its request was cut off) is handed to it again, so none is lost or
        done twice."""
        with self._lock:
            handed = self._handed.get(page)
            if handed and handed[0] != seen:
                return dict(handed[2], seq=handed[0])
            for i, (seq, where, action) in enumerate(self._actions):
                if where is None or (where(location) if callable(where) else where in location):
                    del self._actions[i]
                    self._handed[page] = (seq, where, action)
                    return dict(action, seq=seq)
        return {}

    def navigate(self, url, where=None):
        """The page sets location.href = url."""
        self.act({"navigate": url}, where)

    def open_window(self, url, target="_blank", where=None):
        """The page calls window.open(url, target) and reports "opened"."""
        self.act({"open": url, "target": target}, where)

    def run_script(self, script, where=None, timeout=10.0):
        """The page evaluates `script` (awaiting a promise); returns its JSON value."""
        script_id = next(self._script_ids)
        self.act({"script": script, "id": script_id}, where)
        report = self.wait_for_report("script", timeout, id=script_id)
        if "error" in report:
            raise RuntimeError(f"page script failed: {report['error']}")
        return report["value"]

    def reports(self, kind=None):
        """What pages reported: dicts with kind ("load", "event", "opened", "script"), page
        (an id per page load), location and the kind's own fields."""
        with self._lock:
            return [r for r in self._reports if kind is None or r["kind"] == kind]

    def wait_for_report(self, kind, timeout=10.0, **fields):
        """Waits for a report of this kind whose fields equal those given; returns it."""
        def find():
            return next((r for r in self.reports(kind)
                         if all(r.get(k) == v for k, v in fields.items())), None)
        try:
            return wait_until(find, timeout, f"a {kind!r} report with {fields}")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; reports so far: {self.reports()}") from None

    # ---- the WebSocket event stream ----

    def ws_require(self, cookie=None, origin=None):
        """Refuse handshakes whose cookie or origin header differs (None: accept any)."""
        self._ws_cookie, self._ws_origin = cookie, origin

    def ws_send(self, message):
        """Sends a frame to every open client, or to the next client that connects when none
        is open: bytes as a binary frame, a str as a text frame, anything else as JSON text."""
        if not isinstance(message, (str, bytes)):
            message = jsonlib.dumps(message)
        self._on_loop(self._deliver(message))

    def ws_close_all(self):
        """Closes every open connection from the server's side."""
        self._on_loop(self._close_sockets(None))

    def wait_for_ws_client(self, timeout=10.0, count=1):
        """Waits until `count` clients have opened a connection; returns the last one."""
        def opened():
            accepted = [c for c in self.ws_clients if c.socket is not None]
            return accepted[count - 1] if len(accepted) >= count else None
        return wait_until(opened, timeout, f"WebSocket connection #{count}")

    async def _deliver(self, message):
        clients = [c for c in self.ws_clients if c.open]
        if not clients:
            self._ws_pending.append(message)
        for client in clients:
            await _send_frame(client.socket, message)

    async def _close_sockets(self, _app):
        for client in self.ws_clients:
            if client.open:
                await client.socket.close()

    async def _websocket(self, request):
        client = WsClient(dict(request.query), _headers(request))
        self.ws_clients.append(client)
        if self._ws_cookie is not None and client.headers.get("cookie") != self._ws_cookie:
            client.rejected = "cookie"
            return web.Response(status=401, text="bad cookie")
        if self._ws_origin is not None and client.headers.get("origin") != self._ws_origin:
            client.rejected = "origin"
            return web.Response(status=403, text="bad origin")
        # Pings are answered by hand so that each one is seen and recorded.
        socket = web.WebSocketResponse(autoping=False)
        await socket.prepare(request)
        client.socket, client.open = socket, True
        pending, self._ws_pending = self._ws_pending, []
        for message in pending:
            await _send_frame(socket, message)
        async for message in socket:
            if message.type == WSMsgType.PING:
                client.pings.append(bytes(message.data))
                await socket.pong(message.data)
            elif message.type == WSMsgType.TEXT:
                client.received.append(message.data)
        client.open = False
        return socket
