# The documentation of an action plugin (action_plugins/vorn_fetch.py): one
# shell command on the host and a transfer per file that differs.
DOCUMENTATION = r"""
module: vorn_fetch
short_description: Bring a host's result document and logs home in one step
description:
  - One shell command on the host sends every file that exists there; each is written at home. Reads the
    result document when the run wrote a new one. Reports no change (the files at home are the controller's).
  - Given the result of the package's run, maps its exit code and the document to the host's outcome. A run
    that gave no exit code (the host could not be reached during it, the package could not be started) is
    failed, with the reason as error.
  - A host that cannot be reached is not reported unreachable (which would take it out of the play without
    its rescue, summary record and failure threshold): given the run, its outcome is failed with
    C(host_unreachable) set; without, the task fails with C(host_unreachable) set.
options:
  src:
    description: Paths on the host; the first is the result document.
    type: list
    elements: path
    required: true
  dest:
    description: Folder on the controller (made when missing).
    type: path
    required: true
  doc_as:
    description: Name of the result document at home; default its name on the host.
    type: str
  doc_before:
    description: SHA-256 of the result document before the run (from vorn_copy).
    type: str
    default: ""
  run:
    description: >-
      The registered result of the package's run (ansible.builtin.command with async); when given, the
      outcome is mapped.
    type: dict
"""
RETURN = r"""
files:
  description: Name at home and SHA-256 of each file that exists on the host.
  type: dict
  returned: success
doc_checksum:
  description: SHA-256 of the result document on the host; empty when there is none.
  type: str
  returned: success
doc:
  description: The result document, when the run wrote a new one; else empty.
  type: dict
  returned: success
exit_code:
  description: The run's exit code; none when the run gave none.
  type: int
  returned: with run
outcome:
  description: >-
    updated (0), updated_reboot_pending (2), rebooting (6), not_applicable (5), unchanged (the refusal of a
    version already installed), else failed.
  type: str
  returned: with run
error:
  description: >-
    Why the run gave no exit code or the host could not be reached, else the document's error, else which
    exit code the package ended with.
  type: str
  returned: with run
host_unreachable:
  description: True when the host could not be reached.
  type: bool
  returned: when the host could not be reached
"""
