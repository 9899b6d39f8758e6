#!/usr/bin/env python3
"""Checks JSON documents against a JSON Schema: status 0 when each is valid, 1 with the
first error of each that is not, 2 when the check itself cannot run."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("check-schema: python3-jsonschema is not installed (scripts/deps.sh installs it)",
          file=sys.stderr)
    sys.exit(2)

if len(sys.argv) < 3:
    print("usage: check-schema.py SCHEMA JSON...", file=sys.stderr)
    sys.exit(2)

with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
validator_class = jsonschema.validators.validator_for(schema)
validator_class.check_schema(schema)
validator = validator_class(schema)

status = 0
for path in sys.argv[2:]:
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors[:1]:
        where = "/".join(str(p) for p in error.absolute_path) or "(top)"
        print(f"{path}: {where}: {error.message}", file=sys.stderr)
        status = 1
sys.exit(status)
