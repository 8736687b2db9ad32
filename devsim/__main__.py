"""python3 -m devsim --host ADDRESS [--port 9500] [--scenario NAME] [--lifetime SECONDS]
   python3 -m devsim --usb-bus DIR [--scenario NAME] [--lifetime SECONDS]

Prints "ready PORT" once it listens; --port 0 takes a free port.
"""

import argparse
import sys

from . import scenarios, server, usb_bus


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m devsim", description="Simulated scanner device (TCP).")
    parser.add_argument("--usb-bus", help="serve one USB device on the simulated bus in DIR instead of TCP")
    parser.add_argument("--host", help="address to listen on and to publish in the object reference")
    parser.add_argument("--port", type=int, default=9500, help="TCP port (default 9500; 0 takes a free one)")
    parser.add_argument("--scenario", default="default", help="scenario name, NAME@OPERATION for a fault on one operation")
    parser.add_argument("--lifetime", type=float, default=60.0, help="seconds to serve before exiting (default 60)")
    args = parser.parse_args(argv)
    if args.usb_bus:
        try:
            return usb_bus.main(args.usb_bus, args.scenario, args.lifetime)
        except scenarios.UnknownScenario as e:
            parser.error("unknown scenario %s; see devsim/README.md" % e)
    if not args.host:
        parser.error("--host or --usb-bus is required")
    if not 0 <= args.port <= 65535:
        parser.error("port out of range")
    if args.lifetime <= 0:
        parser.error("lifetime must be positive")
    try:
        config = scenarios.load(args.scenario)
    except scenarios.UnknownScenario as e:
        parser.error("unknown scenario %s; see devsim/README.md" % e)
    srv = server.Server(args.host, args.port, config, args.lifetime)
    try:
        srv.listen()
    except OSError as e:
        sys.stderr.write("devsim: cannot listen on %s:%d: %s\n" % (args.host, args.port, e))
        return 2
    sys.stdout.write("ready %d\n" % srv.port)
    sys.stdout.flush()
    srv.serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
