#!/usr/bin/env python3
"""Check the interface translation tables in assets/language.

Every table must parse as a flat JSON object, hold exactly the keys listed in
keys.txt, have non-empty text values, use the same {n} placeholders as the
English table, and (for the non-English tables) differ from English for the
vast majority of keys. Exits with status 1 when a check fails.
"""
import json
import re
import sys
from pathlib import Path

LANGUAGES = ["en", "de", "fr", "es", "ko", "ja", "zh"]
MIN_TRANSLATED_SHARE = 0.9
PLACEHOLDER = re.compile(r"\{\d+\}")


def main() -> int:
    folder = Path(__file__).resolve().parent.parent / "assets" / "language"
    keys = [line for line in (folder / "keys.txt").read_text(encoding="utf-8").splitlines() if line]
    expected = set(keys)
    errors = []

    if keys != sorted(keys) or len(keys) != len(expected):
        errors.append("keys.txt: keys must be sorted and unique")

    tables = {}
    for lang in LANGUAGES:
        path = folder / f"{lang}.json"
        try:
            table = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            errors.append(f"{path.name}: cannot be read: {error}")
            continue
        if not isinstance(table, dict):
            errors.append(f"{path.name}: not a JSON object")
            continue
        tables[lang] = table
        for key in sorted(expected - table.keys()):
            errors.append(f"{path.name}: missing key {key!r}")
        for key in sorted(table.keys() - expected):
            errors.append(f"{path.name}: key {key!r} is not in keys.txt")
        for key, text in table.items():
            if not isinstance(text, str) or not text.strip():
                errors.append(f"{path.name}: empty or non-text value for {key!r}")

    english = tables.get("en", {})
    for lang, table in tables.items():
        if lang == "en":
            continue
        same = [k for k in expected if k in table and table.get(k) == english.get(k)]
        share = 1 - len(same) / max(len(expected), 1)
        if share < MIN_TRANSLATED_SHARE:
            errors.append(f"{lang}.json: only {share:.0%} of the texts differ from English")
        for key in expected & table.keys() & english.keys():
            if not isinstance(table[key], str) or not isinstance(english[key], str):
                continue
            if set(PLACEHOLDER.findall(table[key])) != set(PLACEHOLDER.findall(english[key])):
                errors.append(f"{lang}.json: placeholders of {key!r} differ from English")

    for error in errors:
        print(error, file=sys.stderr)
    if not errors:
        print(f"{len(tables)} tables, {len(keys)} keys each: OK")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
