import os
from pathlib import Path

import cv2
import numpy as np
import pytest

DATA = Path(os.environ.get("CORVAL_TEST_DATA",
                           Path(__file__).resolve().parents[2] / "tests" / "data"))
IMAGE_FILES = sorted(DATA.glob("*.png"))
CODECS = ["q", "p", "b"]


@pytest.fixture(autouse=True)
def in_temporary_folder(tmp_path, monkeypatch):
    """The library logs below the working folder: keep that out of the tree."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def read_image(path):
    """An image as a user's cv2.imread gives it: gray files as (H, W), colour as BGR."""
    image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    assert image is not None, path
    return image


@pytest.fixture(params=IMAGE_FILES, ids=lambda path: path.stem)
def real_image(request):
    return read_image(request.param)


def textured(rows, cols, channels, seed=0):
    """A noisy gradient, compressible but not trivially, of any size."""
    rng = np.random.default_rng(seed)
    shape = (rows, cols, channels) if channels > 1 else (rows, cols)
    noise = rng.integers(0, 24, size=shape, dtype=np.uint8)
    ramp = (np.arange(rows, dtype=np.uint16)[:, None] * 255 // max(rows - 1, 1)).astype(np.uint8)
    if channels > 1:
        ramp = ramp[:, :, None]
    return noise + (ramp // 2)
