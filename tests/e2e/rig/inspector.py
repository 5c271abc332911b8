"""Runs script inside a program's web pages through WebKit's remote inspector.

WebKitGTK opens its inspector server when the program starts with the environment variable
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> (`Inspector.env`); the program itself needs no
switch for it. GET / lists the inspectable pages (title, URL and a link to
/socket/<connection>/<target>/WebPage); a WebSocket on that path speaks the inspector
protocol, with the page's own messages wrapped in Target.sendMessageToTarget and
Target.dispatchMessageFromTarget."""
import asyncio
import html
import json
import re
import socket
import threading
from dataclasses import dataclass

import aiohttp

from .waiting import wait_until

_TARGET = re.compile(
    r'<div class="targetname">(?P<title>.*?)</div><div class="targeturl">(?P<url>.*?)</div>'
    r".*?(?P<path>/socket/\d+/\d+/WebPage)", re.S)


class PageError(AssertionError):
    """The page threw, or its promise was rejected; the message is what the page saw."""


@dataclass
class Target:
    title: str
    url: str
    path: str  # the WebSocket path of this page


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Inspector:
    """The inspector server of one program. Pass `env` to the program at its start."""

    def __init__(self):
        self.port = _free_port()
        self.env = {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{self.port}"}
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self._session = self._run(self._new_session())
        self._pages = []

    async def _new_session(self):
        return aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=10))

    def _run(self, coroutine, timeout=15.0):
        future = asyncio.run_coroutine_threadsafe(coroutine, self._loop)
        try:
            return future.result(timeout)
        except TimeoutError:
            future.cancel()
            raise TimeoutError(f"the inspector did not answer within {timeout:g}s") from None

    def targets(self):
        """The pages inspectable right now (none while the server is not up yet)."""
        async def fetch():
            try:
                async with self._session.get(f"http://127.0.0.1:{self.port}/") as reply:
                    return await reply.text()
            except aiohttp.ClientError:
                return ""
        return [Target(html.unescape(m["title"]), html.unescape(m["url"]), m["path"])
                for m in _TARGET.finditer(self._run(fetch()))]

    def wait_for_page(self, url, timeout=20.0):
        """Waits until the page at exactly `url` is inspectable; returns it attached."""
        target = wait_until(lambda: next((t for t in self.targets() if t.url == url), None),
                            timeout, f"an inspectable page at {url}", interval=0.2)
        page = Page(self, self._run(self._attach(target)), target)
        self._pages.append(page)
        return page

    async def _attach(self, target):
        ws = await self._session.ws_connect(f"ws://127.0.0.1:{self.port}{target.path}",
                                            timeout=2.0)
        # The page's own target is announced first; its id routes every message.
        while True:
            message = json.loads((await ws.receive_str(timeout=10)))
            if message.get("method") == "Target.targetCreated":
                return ws, message["params"]["targetInfo"]["targetId"]

    def close(self):
        async def close_all():
            for page in self._pages:
                await page._ws.close()
            await self._session.close()
        try:
            self._run(close_all(), timeout=5)
        except TimeoutError:
            pass  # the program is gone already; its sockets die with the loop
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5)
        self._loop.close()


class Page:
    """One inspected page. Script runs in the page's main world, as its own scripts do."""

    def __init__(self, inspector, attached, target):
        self._inspector = inspector
        self._ws, self._target_id = attached
        self.target = target
        self._next_id = 0

    async def _send(self, method, params):
        self._next_id += 1
        outer_id = inner_id = self._next_id
        inner = json.dumps({"id": inner_id, "method": method, "params": params})
        await self._ws.send_str(json.dumps({"id": outer_id, "method": "Target.sendMessageToTarget",
                                            "params": {"targetId": self._target_id,
                                                       "message": inner}}))
        while True:
            message = json.loads(await self._ws.receive_str(timeout=10))
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") == inner_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    @staticmethod
    def _value(result):
        value = result["result"]
        if result.get("wasThrown"):
            raise PageError(value.get("value", value.get("description")))
        return value.get("value")

    def evaluate(self, expression, timeout=10.0):
        """The JSON value of `expression`; PageError if it throws."""
        return self._value(self._inspector._run(
            self._send("Runtime.evaluate", {"expression": expression, "returnByValue": True}),
            timeout))

    def call(self, expression, timeout=10.0):
        """Awaits the promise that `expression` gives and returns its JSON value; PageError
        with the rejection (a string as is) when it is rejected."""
        async def run():
            promise = await self._send("Runtime.evaluate", {
                "expression": f"Promise.resolve().then(() => ({expression}))"})
            if promise.get("wasThrown"):
                return promise
            return await self._send("Runtime.awaitPromise", {
                "promiseObjectId": promise["result"]["objectId"], "returnByValue": True})
        return self._value(self._inspector._run(run(), timeout))
