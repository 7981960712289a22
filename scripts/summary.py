#!/usr/bin/env python3
"""Prints a short human summary of a krosim output folder."""
import json
import pathlib
import sys

out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "out")
summary = json.loads((out / "summary.json").read_text())
print(f"boots: {summary['boot_count']}, resets: {summary['resets']}, "
      f"reached OS hand-off: {'yes' if summary['reached_handoff'] else 'NO'}")
for boot in summary["boots"]:
    print(f"  boot {boot['boot']}: ended by {boot['end']}, {boot['asserts']} assertion(s)")
    for image in boot["images"]:
        print(f"    {image['name']:<22} {image['status']}")
    if boot.get("skipped_images"):
        print(f"    (not built yet: {', '.join(boot['skipped_images'])})")
ipmi = out / "bmc" / "ipmi.jsonl"
count = sum(1 for _ in ipmi.open()) if ipmi.exists() else 0
print(f"IPMI exchanges: {count} (bmc/ipmi.jsonl)")
for boot in summary["boots"]:
    log = out / f"boot-{boot['boot']}" / "debug.log"
    print(f"debug log of boot {boot['boot']}: {log} ({sum(1 for _ in log.open())} lines)")
