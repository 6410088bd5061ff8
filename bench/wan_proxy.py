#!/usr/bin/env python3
"""A wide-area link on loopback, for benchmarks (this kernel has no netem).

    wan_proxy.py LISTEN_PORT TARGET_PORT [DELAY_MS] [BYTES_PER_SECOND] [DROP_BYTES]

Every TCP connection to 127.0.0.1:LISTEN_PORT is relayed to
127.0.0.1:TARGET_PORT. Each chunk reaches the other side DELAY_MS after it
was read (20 ms: a 40 ms round trip), in order, and all connections share
one link of BYTES_PER_SECOND in each direction (12.5 MB/s: 100 Mbit/s).
With DROP_BYTES, the link drops: each connection is closed once it has
carried DROP_BYTES towards the client.
"""
import asyncio
import sys
import time

LISTEN, TARGET = int(sys.argv[1]), int(sys.argv[2])
DELAY = (float(sys.argv[3]) if len(sys.argv) > 3 else 20.0) / 1000.0
RATE = float(sys.argv[4]) if len(sys.argv) > 4 else 12.5e6
DROP = int(sys.argv[5]) if len(sys.argv) > 5 else 0


class Link:
    """One direction of the shared link: when its wire is next free."""

    def __init__(self):
        self.free_at = 0.0

    def slot(self, size):
        start = max(time.monotonic(), self.free_at)
        self.free_at = start + size / RATE
        return self.free_at


DOWN, UP = Link(), Link()


async def pipe(reader, writer, link, source):
    """reader to writer over link; source is the writer of reader's socket."""
    # Bounded, as a TCP window is: a sender is held back while the link is
    # full, rather than sending all it has into the proxy at once.
    queue = asyncio.Queue(maxsize=32)

    async def deliver():
        carried = 0
        while True:
            due, chunk = await queue.get()
            if chunk is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            done = link.slot(len(chunk))
            wait = done - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if link is DOWN and DROP:
                carried += len(chunk)
                if carried >= DROP:
                    writer.write(chunk[: len(chunk) - (carried - DROP)])
                    await writer.drain()
                    writer.transport.abort()  # the link drops
                    source.transport.abort()
                    while (await queue.get())[1] is not None:
                        pass  # what was still on the wire is lost
                    return
            writer.write(chunk)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            chunk = await reader.read(65536)
            if not chunk:
                break
            await queue.put((time.monotonic() + DELAY, chunk))
    except (ConnectionError, OSError):
        pass
    await queue.put((0.0, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", TARGET)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, UP, client_writer),
                         pipe(server_reader, client_writer, DOWN, server_writer))


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", LISTEN, backlog=256)
    async with server:
        await server.serve_forever()


asyncio.run(main())
