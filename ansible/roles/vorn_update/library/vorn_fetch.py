# The documentation of an action plugin (action_plugins/vorn_fetch.py): one
# shell command on the host and a transfer per file that differs.
DOCUMENTATION = r"""
module: vorn_fetch
short_description: Bring a host's result document and logs home in one step
description:
  - One shell command on the host sends every file that exists there; each is written at home. Reads the
    result document when the run wrote a new one. Reports no change (the files at home are the controller's).
  - Given the run's exit code, maps it and the document to the host's outcome.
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
  rc:
    description: The run's exit code; when given, the outcome is mapped.
    type: int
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
  description: The run's exit code.
  type: int
  returned: with rc
outcome:
  description: >-
    updated (0), updated_reboot_pending (2), rebooting (6), not_applicable (5), unchanged (the refusal of a
    version already installed), else failed.
  type: str
  returned: with rc
error:
  description: The document's error, else which exit code the package ended with.
  type: str
  returned: with rc
"""
