"""Pages made whole ahead of their StartPage and pages made as they are sent, side by side."""

import unittest

from simtest import TimedCase

from devsim import cdr, idl, model, pages, scenarios


def settings(**changes):
    values = dict(xResolution=100, yResolution=100, xExtent=1200 * 17, yExtent=1200 * 11, bitDepth=24, colorMode=idl.COLOR_SRGB)
    values.update(changes)
    return idl.ScanSettings2.make(**values)


def sends(page):
    """The octets of every write the page asks the front end to make, in order."""
    out = []
    while True:
        actions = page.next_actions()
        if not actions:
            return out
        for action in actions:
            assert action[0] == "send", action
            out.append(action[1])


def packets(octets):
    """The ScanPackets of a run of frames."""
    out, pos = [], 0
    while pos < len(octets):
        order = octets[pos + 4]
        dec = cdr.Decoder(octets, order, pos=pos + 5, origin=pos)
        out.append(cdr.decode(dec, idl.ScanPacket))
        pos = dec.pos
    return out


class MadeAsSent(TimedCase):
    time_limit = 60

    def setUp(self):
        super().setUp()
        self.whole_limit = pages.WHOLE_PAGE_OCTETS

    def tearDown(self):
        pages.WHOLE_PAGE_OCTETS = self.whole_limit
        super().tearDown()

    def page(self, scenario, job_settings, pages_in_job=1, index=0):
        config = scenarios.load(scenario)
        job = model.Job(1, job_settings, None, pages_in_job)
        return model.Page(job, index, index == pages_in_job - 1, cdr.LITTLE_ENDIAN, config)

    def test_the_same_octets_writes_and_flags_as_the_whole_page(self):
        cases = [
            # A chart page of 1700 x 1100 pixels (5.6 MB) in 4 KiB frames.
            ("default", settings(), 1, 0),
            # The ramp in frames of uneven sizes, page 2 of 3 (no end of job).
            ("frames-odd", settings(xResolution=300, yResolution=300, bitDepth=8, colorMode=idl.GREYSCALE), 3, 1),
            # Columns shifted for a device that needs realignment.
            ("realign", settings(xResolution=200, yResolution=200, xExtent=1200 * 4), 1, 0),
        ]
        for scenario, job_settings, count, index in cases:
            with self.subTest(scenario):
                pages.WHOLE_PAGE_OCTETS = self.whole_limit
                whole = self.page(scenario, job_settings, count, index)
                self.assertEqual(whole.offset, whole.total)  # encoded before it is asked for
                expected = sends(whole)

                pages.WHOLE_PAGE_OCTETS = 0
                streamed = self.page(scenario, job_settings, count, index)
                self.assertEqual(streamed.offset, 0)
                first = streamed.next_actions()
                # Made a write or two ahead of what was sent, never the whole page.
                self.assertLessEqual(streamed.offset, 2 * pages.WRITE_OCTETS + 70000)
                self.assertLess(streamed.offset, streamed.total)
                got = [first[0][1]] + sends(streamed)

                self.assertEqual([len(w) for w in got], [len(w) for w in expected])
                self.assertTrue(got == expected)
                self.assertTrue(streamed.done)

                packets_sent = packets(b"".join(got))
                last = packets_sent[-1]
                self.assertEqual(sum(len(p["buffer"]) for p in packets_sent), streamed.total)
                self.assertEqual((last["endOfPage"], last["endOfJob"], last["totalLines"]), (1, 1 if index == count - 1 else 0, streamed.height))
                self.assertEqual({p["endOfPage"] for p in packets_sent[:-1]}, {0})

    def test_a_cancel_ends_a_page_made_as_sent(self):
        pages.WHOLE_PAGE_OCTETS = 0
        page = self.page("default", settings())
        page.next_actions()
        page.cancel()
        frames = sends(page)
        self.assertEqual(len(frames), 1)
        packet = packets(frames[0])[0]
        self.assertEqual((packet["jobCancelled"], packet["endOfPage"], packet["buffer"]), (1, 1, b""))
        self.assertEqual(sends(page), [])


class Geometry(unittest.TestCase):
    def test_pages_are_not_cut(self):
        # 1200 dpi colour over the platen's whole window: 10200 x 14040 pixels, 430 MB.
        width, height, bpl = model.page_geometry(settings(xResolution=1200, yResolution=1200, xExtent=10200, yExtent=14040), scenarios.load("default"))
        self.assertEqual((width, height, bpl), (10200, 14040, 30600))


if __name__ == "__main__":
    unittest.main()
