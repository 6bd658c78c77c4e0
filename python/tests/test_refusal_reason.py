"""A refusal that the library logs names its reason in the exception too."""
import numpy as np
import pytest

import corval


def test_a_refused_shard_plan_says_why():
    image = np.zeros((1200, 16, 3), np.uint8)
    with pytest.raises(corval.EncodeError) as raised:
        corval.encode(image, "q", threads=2000)  # more shards than a container holds
    assert str(raised.value).endswith("Too many shards for one container; use fewer threads.")
