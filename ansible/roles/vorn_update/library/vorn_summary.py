# The documentation of an action plugin (action_plugins/vorn_summary.py),
# which writes on the controller; no module runs.
DOCUMENTATION = r"""
module: vorn_summary
short_description: Write the fleet summary of a rollout and fail the hosts that failed
description:
  - Run on every host at the end of its wave. The wave's first host makes one record per host this rollout
    reached (vorn_copied, vorn_result, vorn_outcome, vorn_error), keeps the records of hosts it did not reach
    from an earlier summary.json in the same folder when they are of the same package (records of another
    package are dropped), and writes summary.json and summary.md
    (templates/summary.md.j2). Then a host whose outcome is failed or not_reached fails.
options:
  results_dir:
    description: Folder of the summary on the controller.
    type: path
    required: true
  package_name:
    description: The package's file name.
    type: str
    required: true
"""
