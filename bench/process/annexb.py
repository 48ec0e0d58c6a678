"""The NAL units of an H.264 Annex B stream, for the benchmark scripts beside this file."""
import re


def nal_units(data):
    """Yields (offset of the start code, NAL unit) of an Annex B stream; the zero bytes before the
    next start code (its fourth byte, trailing_zero_8bits) are not part of the unit."""
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    for i, start in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        nal = data[start:end].rstrip(b"\x00")
        if nal:
            yield start - 3, nal
