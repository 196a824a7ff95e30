#!/usr/bin/env python3
"""Validates a run report against doc/report.schema.json: check_report.py SCHEMA REPORT."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(
    json.load(open(sys.argv[2], encoding="utf-8"))), key=str)
for error in errors:
    print(f"{'/'.join(map(str, error.absolute_path))}: {error.message}", file=sys.stderr)
sys.exit(1 if errors else 0)
