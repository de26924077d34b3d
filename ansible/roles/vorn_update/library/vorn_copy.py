# The documentation of an action plugin (action_plugins/vorn_copy.py): one
# shell command on the host and, when needed, one file transfer.
DOCUMENTATION = r"""
module: vorn_copy
short_description: Copy the update package to a host unless the same file is there
description:
  - Makes the folder, compares the SHA-256 of the package there with the controller's and sends the package
    only when they differ (to a part file, renamed when complete). Notes the checksum of the host's result
    document before the run, so that a later vorn_fetch knows whether the run wrote a new one. Commands run
    as the login user, without a terminal.
  - A host that cannot be reached fails with C(host_unreachable) set, so that a rescue can tell it apart.
  - Skipped in check mode.
options:
  src:
    description: The package on the controller.
    type: path
    required: true
  sha256:
    description: The package's SHA-256 (from vorn_package).
    type: str
    required: true
  dest:
    description: Folder on the host.
    type: path
    required: true
  mode:
    description: Mode of the copy.
    type: str
    default: "0700"
  doc:
    description: Path of the result document on the host.
    type: path
  boot_time_command:
    description: Shell command whose output changes with every boot; run when given.
    type: str
"""
RETURN = r"""
dest:
  description: The package's path on the host.
  type: str
  returned: always
doc_checksum:
  description: SHA-256 of the result document on the host before the run; empty when there is none.
  type: str
  returned: success
boot_id:
  description: What boot_time_command printed.
  type: str
  returned: with boot_time_command
host_unreachable:
  description: True when the host could not be reached.
  type: bool
  returned: failure
"""
