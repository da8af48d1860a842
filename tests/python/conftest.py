"""Shared fixtures: the extension module and its test-only companion, imported from the
directory that PYTHONPATH names (build/python of the release build)."""

import pytest


@pytest.fixture(scope="session")
def kp():
    import kestavor_pybind

    return kestavor_pybind


@pytest.fixture(scope="session")
def testing():
    import kestavor_pybind_testing

    return kestavor_pybind_testing
