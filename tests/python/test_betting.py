"""PyBettingState: construction, actions, rounds, settlement, attributes and the errors of its
Python surface."""

import inspect
import os
import subprocess
import sys

import pytest


@pytest.fixture
def hand(kp):
    return kp.PyBettingState([1000, 1000, 1000], seed=4)


def test_fresh_hand_posts_the_blinds(hand):
    assert (hand.small_blind_seat, hand.big_blind_seat) == (1, 2)
    assert hand.action_index == 0
    assert hand.current_bet == 100
    assert hand.total_pot() == 150
    assert hand.call_amount() == 100
    assert hand.round_complete is False
    assert hand.players() == [
        {"player_index": 0, "status": "waiting", "chips_committed": 0, "bankroll": 1000,
         "is_human": False},
        {"player_index": 1, "status": "waiting", "chips_committed": 50, "bankroll": 950,
         "is_human": False},
        {"player_index": 2, "status": "waiting", "chips_committed": 100, "bankroll": 900,
         "is_human": False},
    ]
    assert [list(p) for p in hand.players()] == [
        ["player_index", "status", "chips_committed", "bankroll", "is_human"]] * 3


@pytest.mark.parametrize(
    "kwargs,seats",
    [
        (dict(bankrolls=[1000, 1000]), 2),
        (dict(bankrolls=(1000, 1000, 1000), num_players=2), 2),
        (dict(bankrolls=[1000] * 4, num_players=None), 4),
    ],
)
def test_num_players_defaults_to_the_bankroll_count(kp, kwargs, seats):
    assert len(kp.PyBettingState(**kwargs).players()) == seats


def test_human_index_marks_one_seat_and_may_lie_beyond_the_seats(kp):
    flags = [p["is_human"] for p in kp.PyBettingState([1000] * 3, human_index=1).players()]
    assert flags == [False, True, False]
    flags = [p["is_human"] for p in kp.PyBettingState([1000] * 3, human_index=7).players()]
    assert flags == [False, False, False]


@pytest.mark.parametrize("bankrolls,num_players", [([1000, 1000], 3), ([1000, 1000], 0), ([], None)])
def test_seat_count_outside_the_bankrolls_is_refused(kp, bankrolls, num_players):
    with pytest.raises(ValueError) as err:
        kp.PyBettingState(bankrolls, num_players=num_players)
    assert str(err.value) == "need num_players >= 1 and at least num_players bankrolls"


@pytest.mark.parametrize(
    "kwargs,kind,name",
    [
        (dict(bankrolls="1000"), TypeError, "bankrolls"),
        (dict(bankrolls=5), TypeError, "bankrolls"),
        (dict(bankrolls=[2**31]), OverflowError, "bankrolls"),
        (dict(bankrolls=[1000, 1000], num_players=-1), OverflowError, "num_players"),
        (dict(bankrolls=[1000, 1000], human_index="0"), TypeError, "human_index"),
        (dict(bankrolls=[1000, 1000], seed=-1), OverflowError, "seed"),
        (dict(bankrolls=[1000, 1000], seed=2**64), OverflowError, "seed"),
    ],
)
def test_constructor_conversion_errors_name_the_argument(kp, kwargs, kind, name):
    with pytest.raises(kind) as err:
        kp.PyBettingState(**kwargs)
    assert str(err.value).startswith(f"argument '{name}': ")


MAX_CHIPS = 2**31 - 1
TOO_MANY_CHIPS = (
    "bankrolls of the playing seats add up to more than 2147483647 chips, which no pot can hold "
    "(a negative bankroll counts by its size)")


@pytest.mark.parametrize(
    "bankrolls,num_players",
    [
        ([MAX_CHIPS] * 8, None),
        ([MAX_CHIPS, 1], None),
        ([MAX_CHIPS, MAX_CHIPS, 5], 2),
        ([MAX_CHIPS - 5, -6], None),
        ([-(2**31)], None),
    ],
)
def test_bankrolls_beyond_a_pot_are_refused(kp, bankrolls, num_players):
    with pytest.raises(ValueError) as err:
        kp.PyBettingState(bankrolls, num_players=num_players)
    assert str(err.value) == TOO_MANY_CHIPS


@pytest.mark.parametrize(
    "bankrolls,num_players",
    [([MAX_CHIPS], None), ([MAX_CHIPS - 6, -6], None), ([MAX_CHIPS] * 8, 1),
     ([-(2**31) + 1], None)],
)
def test_bankrolls_up_to_a_pot_are_accepted(kp, bankrolls, num_players):
    kp.PyBettingState(bankrolls, num_players=num_players)


def test_hand_at_the_chip_bound_conserves_every_chip(kp):
    bankrolls = [MAX_CHIPS - 3000, 1000, 1000, 1000]
    hand = kp.PyBettingState(bankrolls, seed=0)
    while not hand.process_action("allin"):
        pass
    assert hand.total_pot() == MAX_CHIPS
    # The big stack finishes last: the main pot of 4000 pays 2800, 800 and 400 to the others,
    # the side pot of all the rest goes back to it.
    order = [1, 2, 3, 0]
    deltas = hand.distribute_winnings(order)
    assert deltas == [-1000, 2800 - 1000, 800 - 1000, 400 - 1000]
    after = [p["bankroll"] + p["chips_committed"] + d for p, d in zip(hand.players(), deltas)]
    assert after == [b + d for b, d in zip(bankrolls, deltas)]
    assert sum(after) == MAX_CHIPS and min(after) >= 0
    # Claims far beyond the pot are scaled down to it; every chip is still paid out.
    winnings, bounties = hand.distribute_pot(order, [MAX_CHIPS] * 4)
    assert sum(winnings) == MAX_CHIPS
    assert min(bounties) > 0 and sum(bounties) <= MAX_CHIPS


@pytest.mark.parametrize("text", ["ALL_IN", "AllIn", "allin", "all_in"])
def test_all_in_spellings(kp, text):
    hand = kp.PyBettingState([1000, 1000, 1000], seed=4)
    hand.process_action(text)
    assert hand.players()[0]["status"] == "allin"
    assert hand.players()[0]["bankroll"] == 0


@pytest.mark.parametrize(
    "text,shown",
    [("Check", '"check"'), ("", '""'), ('a"B\\', '"a\\"b\\\\"'), ("x\ny", '"x\\ny"')],
)
def test_unknown_action_shows_the_lowercased_text_quoted(hand, text, shown):
    with pytest.raises(ValueError) as err:
        hand.process_action(text)
    assert str(err.value) == f"unknown action {shown}; expected fold|call|raise|allin"
    assert hand.action_index == 0  # nothing applied


def test_raise_with_the_default_amount_raises_by_the_minimum(hand):
    assert hand.process_action("raise") is False
    assert hand.current_bet == 200
    assert hand.players()[0]["chips_committed"] == 200


def test_round_completes_and_then_no_seat_has_the_turn(hand):
    assert [hand.is_player_turn(i) for i in range(3)] == [True, False, False]
    done = [hand.process_action(a) for a in ("call", "CALL", "Call")]
    assert done == [False, False, True]
    assert hand.round_complete is True
    assert [hand.is_player_turn(i) for i in range(5)] == [False] * 5
    assert hand.process_action("fold") is True  # already complete: nothing changes
    assert hand.total_pot() == 300


def test_new_round_posts_new_blinds_on_top(hand):
    for _ in range(3):
        hand.process_action("call")
    hand.start_new_round(seed=0)
    assert hand.round_complete is False
    assert hand.total_pot() == 300 + 150


def test_settlement(hand):
    for _ in range(3):
        hand.process_action("call")
    hand.calculate_pots()
    deltas = hand.distribute_winnings([2, 0, 1])
    assert len(deltas) == 3 and sum(deltas) == 0 and deltas[2] == max(deltas)
    winnings, bounties = hand.distribute_pot([2, 0, 1])
    assert len(winnings) == 3 and sum(winnings) == 300 and bounties == [0, 0, 0]
    assert [w - 100 for w in winnings] == deltas
    winnings, bounties = hand.distribute_pot(finish_order=(2, 0, 1), bounties=[50, 0, 0])
    assert sum(winnings) == 300 and bounties == [50, 0, 0]
    # Settlement only reads the hand: asking again gives the same answer.
    assert hand.distribute_winnings([2, 0, 1]) == deltas
    assert hand.total_pot() == 300


def test_distribute_pot_without_bounties_awards_zero_bounties(kp):
    hand = kp.PyBettingState([1000] * 4, seed=1)
    hand.calculate_pots()
    assert hand.distribute_pot([0, 1, 2, 3])[1] == [0, 0, 0, 0]


@pytest.mark.parametrize(
    "call,kind,prefix",
    [
        (lambda h: h.process_action(3), TypeError, "argument 'action': "),
        (lambda h: h.process_action("raise", 2**31), OverflowError, "argument 'amount': "),
        (lambda h: h.start_new_round(-1), OverflowError, "argument 'seed': "),
        (lambda h: h.distribute_winnings("012"), TypeError, "argument 'finish_order': "),
        (lambda h: h.distribute_pot([0, -1]), OverflowError, "argument 'finish_order': "),
        (lambda h: h.distribute_pot([0], bounties="1"), TypeError, "argument 'bounties': "),
        (lambda h: h.is_player_turn(-1), OverflowError, "argument 'player_index': "),
    ],
)
def test_method_conversion_errors(hand, call, kind, prefix):
    with pytest.raises(kind) as err:
        call(hand)
    assert str(err.value).startswith(prefix)


def test_method_argument_matching(hand):
    with pytest.raises(TypeError, match=r"start_new_round\(\) missing 1 required positional"):
        hand.start_new_round()
    with pytest.raises(TypeError, match="takes no arguments"):
        hand.total_pot(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'amt'"):
        hand.process_action("raise", amt=5)


def test_attributes_are_read_only(hand):
    for name in ("action_index", "current_bet", "small_blind_seat", "big_blind_seat",
                 "round_complete"):
        with pytest.raises(AttributeError):
            setattr(hand, name, 1)


def test_no_instance_dict_or_weakref(kp, hand):
    import weakref

    with pytest.raises(AttributeError):
        hand.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(hand)
    with pytest.raises(TypeError):
        type("Sub", (kp.PyBettingState,), {})


def test_reentrant_call_from_a_conversion_hook_conflicts(hand):
    seen = []

    class Amount:
        def __index__(self):
            try:
                hand.total_pot()  # shared access while process_action holds it exclusively
            except RuntimeError as e:
                seen.append(str(e))
            return 100

    hand.process_action("raise", Amount())
    assert len(seen) == 1 and "exclusively" in seen[0]
    assert hand.total_pot() == 150 + 200  # usable again after the outer call


def test_exclusive_call_during_a_shared_one_conflicts(hand):
    seen = []

    class Seat:
        def __index__(self):
            try:
                hand.calculate_pots()
            except RuntimeError as e:
                seen.append(str(e))
            return 0

    assert hand.is_player_turn(Seat()) is True
    assert len(seen) == 1
    hand.calculate_pots()


def test_docstrings_and_signatures(kp, hand):
    cls = kp.PyBettingState
    assert cls.__doc__ == (
        "A poker-style betting hand over N seats. Blinds are posted on construction;\n"
        "drive it with `process_action`, accumulate rounds with `start_new_round`,\n"
        "then settle with `calculate_pots()` + `distribute_winnings(finish_order)`.")
    assert str(inspect.signature(cls)) == "(bankrolls, num_players=None, human_index=None, seed=0)"
    assert cls.process_action.__text_signature__ == "($self, action, amount=0)"
    assert cls.distribute_pot.__text_signature__ == "($self, finish_order, bounties=...)"
    assert cls.players.__text_signature__ == "($self)"
    assert cls.total_pot.__doc__ is None and cls.is_player_turn.__doc__ is None
    assert cls.process_action.__doc__.splitlines() == [
        "process_action(action, amount=0) -> bool (True once the round completes).",
        "",
        '`action`: "fold" | "call" | "raise" | "allin" (case-insensitive).',
        "`amount` is the raise-BY amount; ignored for non-raise actions.",
    ]
    assert cls.distribute_winnings.__doc__.endswith(". \u03a3 == 0.")


def test_bet_trace_line_goes_to_stderr(hand, capfd):
    hand.process_action("call")
    err = capfd.readouterr().err
    assert "[bet] slot=0 action=Call committed_before=0 current_bet=100 sb=1 bb=2" in err


def test_fresh_hand_with_short_blinds_shows_them_all_in(kp):
    hand = kp.PyBettingState([1000, 30, 80], seed=4)
    assert (hand.small_blind_seat, hand.big_blind_seat) == (1, 2)
    assert [(p["status"], p["chips_committed"], p["bankroll"]) for p in hand.players()] == [
        ("waiting", 0, 1000), ("allin", 30, 0), ("allin", 80, 0)]


@pytest.mark.parametrize(
    "inner",
    [
        lambda h: h.total_pot(),
        lambda h: h.action_index,
        lambda h: h.is_player_turn(0),
        lambda h: h.calculate_pots(),
        lambda h: h.process_action("fold"),
    ],
)
def test_every_access_conflicts_with_a_running_exclusive_call(hand, inner):
    seen = []

    class Amount:
        def __index__(self):
            try:
                inner(hand)
            except RuntimeError as e:
                seen.append(e)
            return 0

    hand.process_action("raise", Amount())
    assert len(seen) == 1
    assert hand.current_bet == 200  # the outer call went through, the inner one changed nothing
    assert hand.players()[1]["status"] == "waiting"


def test_shared_accesses_may_overlap(hand):
    seen = []

    class Seat:
        def __index__(self):
            seen.append((hand.total_pot(), hand.round_complete, hand.distribute_winnings([0])))
            return 1

    assert hand.is_player_turn(Seat()) is False
    assert seen == [(150, False, hand.distribute_winnings([0]))]


def test_internal_fault_in_a_body_releases_the_guard(tmp_path):
    # With standard error closed the "[bet]" trace line cannot be written, which the hand
    # treats as a broken invariant; the object must stay usable afterwards.
    script = tmp_path / "fault.py"
    script.write_text(
        "import os, kestavor_pybind as kp\n"
        "hand = kp.PyBettingState([1000, 1000, 1000], seed=4)\n"
        "os.close(2)\n"
        "try:\n"
        "    hand.process_action('call')\n"
        "except BaseException as e:\n"
        "    print(type(e).__name__, isinstance(e, Exception))\n"
        "hand.calculate_pots()\n"
        "print(hand.total_pot(), hand.action_index)\n")
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                         env=os.environ, check=True).stdout
    assert out.splitlines() == ["InternalFault False", "150 0"]


def test_attributes_in_order_without_docstrings(kp):
    getters = [(name, v.__doc__) for name, v in vars(kp.PyBettingState).items()
               if type(v).__name__ == "getset_descriptor"]
    assert getters == [("action_index", None), ("current_bet", None), ("small_blind_seat", None),
                       ("big_blind_seat", None), ("round_complete", None)]
    hand = kp.PyBettingState([1000, 1000])
    assert [type(getattr(hand, name)) for name, _ in getters] == [int, int, int, int, bool]


METHOD_TEXTS = {
    "process_action": ("($self, action, amount=0)", [
        "process_action(action, amount=0) -> bool (True once the round completes).",
        "",
        '`action`: "fold" | "call" | "raise" | "allin" (case-insensitive).',
        "`amount` is the raise-BY amount; ignored for non-raise actions."]),
    "start_new_round": ("($self, seed)", [
        "Open a fresh betting round on top of the running hand (pots and sticky",
        "Folded/AllIn statuses carry over; new blinds are posted)."]),
    "calculate_pots": ("($self)", [
        "Recompute main + side pots from committed chips (call before settling if",
        "the hand ends mid-round)."]),
    "distribute_winnings": ("($self, finish_order)", [
        "distribute_winnings(finish_order) -> list[int]: bankroll delta per seat.",
        "`finish_order` = seat indices ordered winner-first \u2026 first-eliminated-last",
        "(the same ordering the match-server derives from the RTS result). \u03a3 == 0."]),
    "distribute_pot": ("($self, finish_order, bounties=...)", [
        "Bounty-aware settlement, matching the ranked `payout_match_pot`: awards",
        "per-seat elimination bounties off the top, then splits the remainder by",
        "placement (side-pot aware). `bounties[i]` = bounty chips seat i earned",
        "(e.g. 1 small blind per military-building kill); empty = no bounties.",
        "Returns `(winnings, bounties_awarded)` \u2014 `winnings` sums exactly to the pot."]),
    "total_pot": ("($self)", None),
    "call_amount": ("($self)", None),
    "is_player_turn": ("($self, player_index)", None),
    "players": ("($self)", [
        "players() -> list[dict]: per-seat {player_index, status, chips_committed,",
        "bankroll, is_human}. status \u2208 waiting|called|raised|folded|allin."]),
}


@pytest.mark.parametrize("name", METHOD_TEXTS)
def test_every_method_text_signature_and_docstring(kp, name):
    signature, lines = METHOD_TEXTS[name]
    method = getattr(kp.PyBettingState, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == (None if lines is None else "\n".join(lines))


def test_nine_methods(kp):
    methods = [n for n, v in vars(kp.PyBettingState).items()
               if type(v).__name__ == "method_descriptor"]
    assert sorted(methods) == sorted(METHOD_TEXTS)
