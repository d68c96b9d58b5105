#!/usr/bin/env python3
"""The names libkve.so exports, read from its public headers and from the module packs' class record declarations.

    public_names.py --compiler CXX --include DIR --records FILE... --named FILE --names OUT --version-script OUT
                    HEADER...

The headers are run through the compiler's preprocessor, so that declarations a macro writes count as written, and
only the text that comes from the headers themselves is read. What they declare with C linkage (functions and
objects) is the library's C surface; the C++ classes they define (the interface class, the host utilities) and their
free C++ functions are its C++ surface. The record files are the sources that declare the module class records
(`extern const ... kve_mod<Name>Class;`), which the library exports beside the header calls. The named file lists
the library's named calls and classes beyond the headers (the recognizer's runtime and search steps, the wake-word
engine's steps and classes, the ZPT feature's classes, the checked copies), in the same kinds.

Two files come out: the list of names, one per line with its kind first ("c", "record", "class", "template" for a
class template, "function" for a free C++ function), which the test of the exported names reads; and the linker's
version script, which exports those names and the named file's, and makes every other symbol of the library local.
"""
import argparse
import os
import re
import subprocess

TOKEN = re.compile(r'''
    (?P<space>\s+)
  | (?P<string>"(?:\\.|[^"\\])*")
  | (?P<char>'(?:\\.|[^'\\])*')
  | (?P<word>[A-Za-z_]\w*)
  | (?P<number>\.?\d(?:[\w.]|[eEpP][+-])*)
  | (?P<punct>::|->|\.\.\.|.)
''', re.VERBOSE | re.DOTALL)
IDENTIFIER = re.compile(r'[A-Za-z_]\w*')

# Declarations that declare no symbol of the library: types, aliases, constants and inline code.
NO_SYMBOL = {'typedef', 'using', 'static', 'template', 'friend', 'static_assert', 'enum', 'inline', 'constexpr',
             'consteval'}
# Words of a declaration's type that are never the declared name.
TYPE_WORDS = {'extern', 'const', 'volatile', 'struct', 'union', 'class', 'enum', 'unsigned', 'signed'}


def header_text(compiler, include_dirs, headers):
    """The preprocessed text of the headers, without what they include from elsewhere."""
    source = ''.join(f'#include "{os.path.abspath(h)}"\n' for h in headers)
    command = [compiler, '-E', '-x', 'c++', '-std=c++20'] + [f'-I{d}' for d in include_dirs] + ['-']
    out = subprocess.run(command, input=source, capture_output=True, text=True, check=True).stdout
    wanted = {os.path.realpath(h) for h in headers}
    marker = re.compile(r'^# \d+ "([^"]*)"')
    keep, lines = False, []
    for line in out.splitlines():
        m = marker.match(line)
        if m:
            keep = os.path.realpath(m.group(1)) in wanted
        elif keep:
            lines.append(line)
    return '\n'.join(lines)


def declared_name(decl):
    """('function' or 'object', name) of one declaration (its tokens before the semicolon), or None."""
    depth = 0
    for i, t in enumerate(decl):
        if t == '(' and depth == 0:
            if i + 1 < len(decl) and decl[i + 1] == '*':  # `type (*name)(...)`: a pointer object
                names = [u for u in decl[i + 2:] if IDENTIFIER.fullmatch(u)]
                return ('object', names[0]) if names else None
            if i == 0 or not IDENTIFIER.fullmatch(decl[i - 1]) or decl[i - 1] in TYPE_WORDS:
                return None
            return ('function', decl[i - 1])
        if t in '([{':
            depth += 1
        elif t in ')]}':
            depth -= 1
        elif t in ('[', '=') and depth == 0:
            break
    head = []
    for t in decl:
        if t in ('[', '=', ':'):
            break
        head.append(t)
    names = [t for t in head if IDENTIFIER.fullmatch(t) and t not in TYPE_WORDS]
    return ('object', names[-1]) if len(names) >= 2 else None


def declarations(text):
    """The (linkage, kind, name) of each symbol declared at namespace scope, and the C++ classes defined there as
    (name, is_template)."""
    stream = [m.group() for m in TOKEN.finditer(text) if m.lastgroup != 'space']
    symbols, classes = [], []
    scopes = []  # one entry per open linkage block or namespace: ('C' or 'C++', namespace name or None)
    decl = []
    i = 0

    def linkage():
        return scopes[-1][0] if scopes else 'C++'

    def namespace():
        return [name for _, name in scopes if name]

    def after_block(start):
        depth = 0
        for j in range(start, len(stream)):
            if stream[j] == '{':
                depth += 1
            elif stream[j] == '}':
                depth -= 1
                if depth == 0:
                    return j + 1
        return len(stream)

    while i < len(stream):
        t = stream[i]
        if t == '{':
            if decl == ['extern', '"C"']:
                scopes.append(('C', None))
            elif decl[:1] == ['namespace']:
                scopes.append(('C++', ''.join(decl[1:])))
            else:
                keyword = next((u for u in decl if u in ('class', 'struct', 'union', 'enum')), None)
                if keyword in ('class', 'struct') and decl[0] != 'typedef' and linkage() == 'C++':
                    name = next(u for u in decl[decl.index(keyword) + 1:] if IDENTIFIER.fullmatch(u))
                    classes.append(('::'.join(namespace() + [name]), decl[0] == 'template'))
                # A class, enum or inline function body, or an initializer: nothing in it is at namespace scope. A
                # body after a parameter list ends its declaration; a type's body goes on to the semicolon.
                i = after_block(i)
                if keyword is None and ')' in decl:
                    decl = []
                continue
            decl = []
        elif t == '}':
            if scopes:
                scopes.pop()
            decl = []
        elif t == ';':
            own = linkage()
            if decl[:2] == ['extern', '"C"']:
                own, decl = 'C', decl[2:]
            forward = len(decl) == 2 and decl[0] in ('class', 'struct', 'union')
            if decl and decl[0] not in NO_SYMBOL and 'template' not in decl and not forward:
                found = declared_name(decl)
                if found:
                    kind, name = found
                    symbols.append((own, kind, '::'.join(namespace() + [name]) if own == 'C++' else name))
            decl = []
        else:
            decl.append(t)
        i += 1
    return symbols, classes


def class_records(paths):
    """The module class records that the sources declare with C linkage."""
    pattern = re.compile(r'\bextern\b[^;(]*\bconst\b[^;(]*\b(kve_mod\w+Class)\s*;')
    found = set()
    for path in paths:
        with open(path, encoding='utf-8') as f:
            found.update(pattern.findall(f.read()))
    return sorted(found)


def named_file(path):
    """The (kind, name) lines of the named file, its comment lines left out."""
    entries = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.strip() and not line.startswith('#'):
                kind, name = line.split()
                if kind not in ('c', 'class', 'template', 'function'):
                    raise SystemExit(f'public_names.py: {path}: unknown kind "{kind}"')
                entries.append((kind, name))
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--compiler', required=True)
    parser.add_argument('--include', action='append', default=[])
    parser.add_argument('--records', nargs='*', default=[])
    parser.add_argument('--named', required=True)
    parser.add_argument('--names', required=True)
    parser.add_argument('--version-script', required=True)
    parser.add_argument('headers', nargs='+')
    args = parser.parse_args()

    symbols, classes = declarations(header_text(args.compiler, args.include, sorted(args.headers)))
    class_names = {name for name, _ in classes}
    c_names = sorted({name for own, _, name in symbols if own == 'C'})
    # Out-of-line members are declared in their class, not at namespace scope; what is left is a free function.
    functions = sorted({name for own, kind, name in symbols if own == 'C++' and kind == 'function'
                        and name.rpartition('::')[0] not in class_names})
    objects = sorted({name for own, kind, name in symbols if own == 'C++' and kind == 'object'})
    if objects:
        raise SystemExit(f'public_names.py: C++ objects have no place in the public headers: {", ".join(objects)}')
    records = class_records(args.records)

    with open(args.names, 'w', encoding='utf-8') as f:
        f.writelines(f'c {n}\n' for n in c_names)
        f.writelines(f'record {n}\n' for n in records)
        f.writelines(f'{"template" if template else "class"} {n}\n' for n, template in sorted(set(classes)))
        f.writelines(f'function {n}\n' for n in functions)

    named = named_file(args.named)
    all_classes = sorted(set(classes) | {(n, kind == 'template') for kind, n in named if kind in ('class', 'template')})
    all_functions = sorted(set(functions) | {n for kind, n in named if kind == 'function'})
    all_c = sorted(set(c_names + records) | {n for kind, n in named if kind == 'c'})

    # The linker matches the C++ names demangled: a class's members, nested classes and type information, a function
    # under any parameter list. "?" stands for the space of "typeinfo for" and for the "<" of a template's arguments,
    # which a pattern cannot spell.
    cxx = []
    for name, template in all_classes:
        pattern = name + ('?*' if template else '')
        cxx.append(f'{pattern}::*;')
        cxx += [f'{kind}?for?{pattern}{nested};' for kind in ('typeinfo', 'typeinfo?name', 'vtable')
                for nested in ('', '::*')]
    cxx += [f'{name}?*;' for name in all_functions]
    with open(args.version_script, 'w', encoding='utf-8') as f:
        f.write('{\n  global:\n')
        f.writelines(f'    {n};\n' for n in all_c)
        f.write('    extern "C++" {\n')
        f.writelines(f'      {p}\n' for p in cxx)
        f.write('    };\n  local:\n    *;\n};\n')


if __name__ == '__main__':
    main()
