#!/usr/bin/env python3
"""Checks a port report against docs/port-report.schema.json: check_report_schema.py SCHEMA REPORT.
Exit status 0 when it holds, 1 when it does not, 77 when python3-jsonschema is not installed."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)

with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
with open(sys.argv[2], encoding="utf-8") as f:
    report = json.load(f)
try:
    jsonschema.validate(report, schema)
except jsonschema.ValidationError as error:
    print(error, file=sys.stderr)
    sys.exit(1)
