#!/usr/bin/env python3
"""Writes the body of the class table (Source/Engine/ModuleTable.cpp).

The table holds every installed class that is built so far, in the fixed installed order
(tests/Engine/InstalledClasses.h). A class is built when some module source (the module packs under
Source/Modules, the voice modules under Source/Voice, the recognizer modules under Source/Recognizer/Api/Modules)
defines its record `kve_mod<Name>Class`. Classes exported but not installed are absent from the installed order
and so never enter the table. The voice and recognizer modules have no pack header, so the file declares their
records itself, from their definitions.
Rerunning it on an unchanged tree leaves the file as it is.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
order = re.findall(r'\{"(\w+)", 0x[0-9A-Fa-f]+u\}', (root / "tests/Engine/InstalledClasses.h").read_text())
defined = set()
for source in (root / "Source/Modules").rglob("*.cpp"):
    defined.update(re.findall(r"\bkve_mod(\w+)Class\s*=", source.read_text()))
voice = {}  # name -> variable count of its class record
packless = [*(root / "Source/Voice").rglob("*.cpp"), *(root / "Source/Recognizer/Api/Modules").rglob("*.cpp")]
for source in packless:
    text = source.read_text()
    for name in re.findall(r"\bkve_mod(\w+)Class\s*=", text):
        count = re.search(rf"ClassRecord<(\d+)>\s+kve_mod{name}Class\s*=", text)
        if count is None:
            sys.exit(f"{source}: kve_mod{name}Class is not defined as a kve::kit::ClassRecord<N>")
        voice[name] = int(count.group(1))
defined.update(voice)

table = root / "Source/Engine/ModuleTable.cpp"
text = table.read_text()
# The declarations stand between the opening of the C-linkage block and the comment over the table.
head, opening, rest = text.partition('extern "C" {\n')
_, closing, rest = rest.partition("// The closing null ends the table")
between, start, rest = rest.partition("g_module_descriptor_table[] = {\n")
_, end, tail = rest.partition("    nullptr,\n};")
if not opening or not closing or not start or not end:
    sys.exit("ModuleTable.cpp: table body not found")
declarations = "".join(f"extern const kve::kit::ClassRecord<{voice[name]}> kve_mod{name}Class;\n"
                       for name in order if name in voice)
if declarations:
    declarations = "\n// The voice and recognizer modules' class records: they have no pack header.\n" + declarations
body = "".join(f"    &kve_mod{name}Class.record,\n" for name in order if name in defined)
table.write_text(head + opening + declarations + "\n" + closing + between + start + body + end + tail)
print(f"{sum(1 for name in order if name in defined)} classes in the table")
