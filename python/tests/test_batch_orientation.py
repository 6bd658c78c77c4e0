"""corval.batch reads images as the corval tool does: the pixels as stored,
never turned by their EXIF orientation, whatever the colour option."""
import cv2
import numpy as np
import pytest

import corval
import corval.batch

# An EXIF segment with one tag: orientation 6, a quarter turn for viewers.
EXIF = (b"Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0")


def turned_jpeg(path):
    image = np.full((60, 100, 3), (40, 90, 200), np.uint8)
    ok, jpeg = cv2.imencode(".jpg", image)
    assert ok
    segment = b"\xff\xe1" + (len(EXIF) + 2).to_bytes(2, "big") + EXIF
    path.write_bytes(jpeg.tobytes()[:2] + segment + jpeg.tobytes()[2:])


@pytest.mark.parametrize("color", [None, "color", "gray"])
def test_every_mode_keeps_the_stored_orientation(tmp_path, color):
    source = tmp_path / "turned.jpg"
    turned_jpeg(source)
    if cv2.imread(str(source), cv2.IMREAD_COLOR).shape[1] != 60:
        pytest.skip("this OpenCV reads no EXIF orientation")
    result = corval.batch.encode_file(str(source), str(tmp_path / "turned.qrvl"), color=color)
    assert result.reason == ""
    assert corval.read(str(tmp_path / "turned.qrvl")).shape[:2] == (60, 100)
