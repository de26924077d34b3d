#!/usr/bin/env python3
"""Where the time of one silent update goes.

Reads the notes of bench/flows/phase_clock.c ("PID SECONDS TEXT" per line) of
one run and splits the wall time of the package's process at the
"... Begin" / "... End" lines the framework writes to its debug log.

usage: phases.py NOTES
"""
import sys

# (phase, line that opens it, line that closes it); a phase may occur more
# than once (the controller is asked at start-up, before relocation and after
# the update): its durations add up.
PHASES = [
    ("controller access", "update_brand_details start", "update_brand_details end"),
    ("controller access", "get_is_system_17g : Begin", "get_is_system_17g: End"),
    ("extraction", "extract() - Begin", "extract() - End"),
    ("library layout, chmod start", "correct_linux_dir_structure() - Begin", "add_execute_permission() - End"),
    ("plugin runs", "execute_action() - Begin", "execute_action() - End"),
    ("validation", "package validation started", "get_invxml_status() - Begin"),
    ("relocation", "move_payload_dir() - Begin", "move_payload_dir() - End"),
    ("deletion of the working folder", "delete_tmp_folder() - Begin", "delete_tmp_folder() - End"),
]


def main():
    notes = []
    for raw in open(sys.argv[1], encoding="utf-8", errors="replace"):
        pid, _, rest = raw.rstrip("\n").partition(" ")
        seconds, _, text = rest.partition(" ")
        notes.append((pid, float(seconds), text.strip()))
    if not notes:
        sys.exit("no notes in " + sys.argv[1])
    # The package is the process with the most notes (the sandbox's own
    # helpers and the shells and plugins it starts carry the preload too).
    pids = [pid for pid, _, _ in notes]
    main_pid = max(set(pids), key=pids.count)
    notes = [(t, text) for pid, t, text in notes if pid == main_pid]
    whole = notes[-1][0] - notes[0][0]
    totals = {}
    open_at = {}
    for t, text in notes:
        for name, begin, end in PHASES:
            if text == begin and (name, begin) not in open_at:
                open_at[(name, begin)] = t
            elif text == end and (name, begin) in open_at:
                totals[name] = totals.get(name, 0.0) + t - open_at.pop((name, begin))
    print("where the time of one silent update goes (%.3f s):" % whole)
    for name in dict.fromkeys(p[0] for p in PHASES):
        share = totals.get(name, 0.0)
        print("  %-34s %6.3f s  %5.1f %%" % (name, share, 100 * share / whole))
    rest = whole - sum(totals.values())
    print("  %-34s %6.3f s  %5.1f %%" % ("start-up, logs and the rest", rest, 100 * rest / whole))


if __name__ == "__main__":
    main()
