"""The five snapshot classes: not constructible from Python, read-only attributes with their
Python types, fresh values on every read. Instances come from the test-only module, which
carries its own copies of the classes."""

import pytest

import numpy as np

SNAPSHOT_CLASSES = {
    "PyUnit": ["id", "x", "y", "unit_type", "hp", "max_hp", "has_target", "attack_moving",
               "attack_cooldown", "stance", "owner", "facing", "target_id", "dest_x", "dest_y"],
    "PyBuilding": ["id", "x", "y", "kind", "hp", "max_hp", "spawn_toggle", "spawn_progress",
                   "upgrades", "is_own", "owner"],
    "PyStar": ["id", "x", "y", "hp", "max_hp", "tier", "is_aggroed"],
    "PyResourceNode": ["x", "y", "richness", "control", "owner_player_id", "contested"],
    "PyDroppedItem": ["id", "x", "y", "description"],
}


@pytest.mark.parametrize("name", SNAPSHOT_CLASSES)
def test_snapshot_classes_cannot_be_called(kp, name):
    cls = getattr(kp, name)
    for args, kwargs in (((), {}), ((1, 2), {"x": 3})):
        with pytest.raises(TypeError) as err:
            cls(*args, **kwargs)
        assert str(err.value) == f"No constructor defined for {name}"


@pytest.mark.parametrize("name", SNAPSHOT_CLASSES)
def test_snapshot_classes_shape(kp, name):
    cls = getattr(kp, name)
    assert cls.__name__ == name and cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    attributes = [a for a, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"]
    assert attributes == SNAPSHOT_CLASSES[name]
    for attribute in attributes:
        assert getattr(cls, attribute).__doc__ is None


def test_snapshot_docstrings(kp):
    assert kp.PyUnit.__doc__ == ("A unit visible to the requesting player.\n"
                                 "Own units are always included; enemy units are FOW-filtered.")
    assert kp.PyBuilding.__doc__ == (
        "A building visible to the requesting player.\n"
        "Own buildings are always included; enemy buildings are FOW-filtered.")
    assert kp.PyStar.__doc__ == (
        "A neutral star/PVE enemy visible to the requesting player (FOW-filtered).")
    assert kp.PyResourceNode.__doc__ == (
        "A resource node. Always visible (nodes appear on everyone's minimap).")
    assert kp.PyDroppedItem.__doc__ == "A dropped item lying on the ground, FOW-filtered."


@pytest.fixture
def samples(testing):
    return testing.snapshot_samples()


def f32(value):
    return float(np.float32(value))


def test_attribute_values_and_types(samples):
    unit, building, star, node, item = samples
    assert [getattr(unit, a) for a in SNAPSHOT_CLASSES["PyUnit"]] == [
        17, f32(0.1), 2499.5, 1, -3, 60, True, False, 4000000000, 1, 7, -1.5, 4294967295, -1.0,
        12.25]
    assert type(unit.x) is float and type(unit.has_target) is bool and type(unit.id) is int
    assert [getattr(building, a) for a in SNAPSHOT_CLASSES["PyBuilding"]] == [
        3, 100.0, 200.0, 4, 800, 800, True, 7, [1, 2, 3, 4, 5, 4294967295], True, 2]
    assert [getattr(star, a) for a in SNAPSHOT_CLASSES["PyStar"]] == [70, 5.0, 6.0, 90, 300, 2,
                                                                      True]
    assert [getattr(node, a) for a in SNAPSHOT_CLASSES["PyResourceNode"]] == [
        1.5, 2.5, f32(0.3), -1, -1, True]
    assert node.richness != 0.3  # a 32-bit float widened, not the nearest double
    assert [getattr(item, a) for a in SNAPSHOT_CLASSES["PyDroppedItem"]] == [
        99, 7.0, 8.0, "+15% \u00e9clat"]


def test_upgrades_is_a_new_list_on_every_read(samples):
    building = samples[1]
    first = building.upgrades
    first.append(0)
    first[0] = 99
    assert building.upgrades == [1, 2, 3, 4, 5, 4294967295]
    assert building.upgrades is not building.upgrades


def test_attributes_cannot_be_set_or_added(samples):
    unit = samples[0]
    with pytest.raises(AttributeError):
        unit.hp = 5
    with pytest.raises(AttributeError):
        unit.anything = 5
    with pytest.raises(AttributeError):
        del unit.id
    assert unit.hp == -3


def test_snapshots_outlive_their_tuple(testing):
    item = testing.snapshot_samples()[4]
    assert item.description == "+15% \u00e9clat"
