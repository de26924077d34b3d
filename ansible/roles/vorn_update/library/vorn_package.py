# The documentation of an action plugin (action_plugins/vorn_package.py), which
# does the work on the controller; no module runs.
DOCUMENTATION = r"""
module: vorn_package
short_description: Check the update package on the controller
description:
  - Checks that the package is a readable file, when a SHA-256 is given that the file has it, and when keys are
    given that files/verify_signature.py verifies its signature with one of them.
  - Fails in check mode (C(--check)), before any host is touched: the package's run, which every result of a
    rollout comes from, cannot be checked.
options:
  path:
    description: The package file on the controller.
    type: path
    required: true
  sha256:
    description: SHA-256 (hexadecimal) the package must have; empty means not compared.
    type: str
    default: ""
  keys:
    description: signify public keys on the controller.
    type: list
    elements: path
    default: []
"""
RETURN = r"""
sha256:
  description: The package's SHA-256, which vorn_copy compares with the host's copy.
  type: str
  returned: success
size:
  description: The package's size in bytes.
  type: int
  returned: success
"""
