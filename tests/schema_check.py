"""Checks the reminder files against the published JSON Schema.

Every file named as valid must pass the schema; every file under the invalid folder must fail
it. The decoder is held to the same files by reminder_files_test.cc.
"""
import json
import pathlib
import sys

import jsonschema


def main() -> int:
    schema_path, valid_dir, invalid_dir, *extra_valid = map(pathlib.Path, sys.argv[1:])
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    failures = []
    valid = sorted(valid_dir.glob("*.json")) + extra_valid
    invalid = sorted(invalid_dir.glob("*.json"))
    if not valid or not invalid:
        failures.append("no example files found")
    for path in valid:
        errors = [e.message for e in validator.iter_errors(json.loads(path.read_bytes()))]
        if errors:
            failures.append(f"{path}: valid example rejected by the schema: {errors[0]}")
    for path in invalid:
        if validator.is_valid(json.loads(path.read_bytes())):
            failures.append(f"{path}: invalid example accepted by the schema")
    for failure in failures:
        print(failure)
    print(f"{len(valid) + len(invalid) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
