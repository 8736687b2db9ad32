"""Shared test support: a per-test time limit."""

import signal
import unittest


class TimedCase(unittest.TestCase):
    """Fails a test that runs longer than `time_limit` seconds."""

    time_limit = 20

    def setUp(self):
        super().setUp()

        def expired(signum, frame):
            raise TimeoutError("test ran past %d s" % self.time_limit)

        self._previous = signal.signal(signal.SIGALRM, expired)
        signal.alarm(self.time_limit)

    def tearDown(self):
        signal.alarm(0)
        signal.signal(signal.SIGALRM, self._previous)
        super().tearDown()
