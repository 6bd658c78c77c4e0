"""Containers cross between this module and the C++ corval tool both ways."""
import json
import os
import subprocess

import cv2
import numpy as np
import pytest

import corval
from conftest import CODECS, IMAGE_FILES, read_image

TOOL = os.environ.get("CORVAL_TOOL")
pytestmark = pytest.mark.skipif(not TOOL, reason="CORVAL_TOOL names no corval tool binary")


def run_tool(*arguments):
    return subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True,
                          check=True).stdout


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("image_file", IMAGE_FILES, ids=lambda path: path.stem)
def test_tool_containers_decode_to_what_cv2_reads(tmp_path, image_file, codec):
    container = tmp_path / f"tool.{codec}rvl"
    run_tool("encode", image_file, container, "--threads", 2)
    np.testing.assert_array_equal(corval.read(container, threads=1), read_image(image_file))
    tool_info = json.loads(run_tool("info", container, "--json"))
    assert tool_info.pop("file") == str(container)
    module_info = corval.info(corval.load(container))
    assert module_info.pop("trailing_bytes") == 0
    assert module_info.pop("ratio_to_raw") == pytest.approx(tool_info.pop("ratio_to_raw"), rel=1e-5)
    assert module_info == tool_info


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("image_file", IMAGE_FILES, ids=lambda path: path.stem)
def test_module_containers_decode_in_the_tool(tmp_path, image_file, codec):
    image = read_image(image_file)
    container = tmp_path / f"module.{codec}rvl"
    corval.write(container, image, threads=3)
    run_tool("verify", container, image_file)  # every pixel, or a non-zero exit
    run_tool("decode", container, tmp_path / "restored.png")
    np.testing.assert_array_equal(read_image(tmp_path / "restored.png"), image)


def test_a_cropped_view_reaches_the_tool_as_its_pixels(tmp_path):
    image = read_image(IMAGE_FILES[0])
    crop = image[5:-7, 9:-3]
    corval.save(tmp_path / "crop.qrvl", corval.encode(crop, "q", threads=2))
    run_tool("decode", tmp_path / "crop.qrvl", tmp_path / "crop.png")
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "crop.png"), cv2.IMREAD_UNCHANGED),
                                  crop)
