import numpy as np
import pytest

import torvane


@pytest.fixture
def rng():
    return np.random.default_rng(20261213)


@pytest.fixture(scope="session")
def module():
    return torvane
