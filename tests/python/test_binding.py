"""The binding layer seen from Python through the test-only module: argument matching and
conversion, the internal-fault exception, memory errors, and NumPy arrays over module-owned
buffers."""

import gc

import numpy as np
import pytest


def test_matching_and_conversion_roundtrip(testing):
    assert testing.signature_probe(3, (1, -2)) == (3, [1, -2], None, 0.0)
    assert testing.signature_probe(b=[], a=255, c=True, d=1) == (255, [], True, 1.0)
    assert testing.signature_probe(0, [], np.bool_(True), np.float64(0.1)) == (
        0, [], True, float(np.float32(0.1)))


@pytest.mark.parametrize(
    "kwargs,kind,message",
    [
        (dict(a=256, b=[]), OverflowError, "argument 'a': "),
        (dict(a=-1, b=[]), OverflowError, "argument 'a': "),
        (dict(a=1.5, b=[]), TypeError, "argument 'a': "),
        (dict(a=1, b="12"), TypeError, "argument 'b': "),
        (dict(a=1, b=5), TypeError, "argument 'b': "),
        (dict(a=1, b=[2**31]), OverflowError, "argument 'b': "),
        (dict(a=1, b=[], c=1), TypeError, "argument 'c': "),
        (dict(a=1, b=[], d="x"), TypeError, "argument 'd': "),
    ],
)
def test_conversion_errors_carry_the_argument_prefix(testing, kwargs, kind, message):
    with pytest.raises(kind) as err:
        testing.signature_probe(**kwargs)
    assert type(err.value) is kind
    assert str(err.value).startswith(message)


def test_huge_float_narrows_to_infinity(testing):
    assert testing.signature_probe(0, [], d=1e300)[3] == float("inf")
    assert testing.signature_probe(0, [], d=-1e300)[3] == float("-inf")


def test_conversion_hook_errors_pass_unchanged(testing):
    class Bad:
        def __index__(self):
            raise KeyError("hook")

    with pytest.raises(KeyError):
        testing.signature_probe(Bad(), [])


def test_internal_fault_is_a_base_exception_with_a_report(testing, capfd):
    with pytest.raises(BaseException) as err:
        testing.internal_fault("broken invariant")
    assert not isinstance(err.value, Exception)
    assert type(err.value).__name__ == "InternalFault"
    assert str(err.value) == "broken invariant"
    assert "broken invariant" in capfd.readouterr().err


def test_bad_alloc_becomes_memory_error(testing):
    with pytest.raises(MemoryError):
        testing.out_of_memory()


def test_float32_array_shape_dtype_values(testing):
    values = [float(i) * 0.5 for i in range(24)]
    array = testing.float32_array(values, [2, 3, 4])
    assert array.shape == (2, 3, 4)
    assert array.dtype == np.float32
    assert array.flags["C_CONTIGUOUS"]
    assert array.ravel().tolist() == values


def test_float32_array_outlives_its_maker(testing):
    array = testing.float32_array([1.0, 2.0, 3.0], [3])
    view = array[1:]
    del array
    gc.collect()
    garbage = [testing.float32_array([9.0] * 3, [3]) for _ in range(100)]
    assert view.tolist() == [2.0, 3.0]
    del garbage


def test_float32_array_empty_and_mismatched(testing):
    empty = testing.float32_array([], [0, 7])
    assert empty.shape == (0, 7) and empty.dtype == np.float32
    with pytest.raises(BaseException) as err:
        testing.float32_array([1.0, 2.0], [3])
    assert type(err.value).__name__ == "InternalFault"
