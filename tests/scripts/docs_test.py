#!/usr/bin/env python3
"""Every relative link of the documents leads somewhere: README.md, CONTRIBUTING.md, docs/ and
the manual page's source. A link names a file or folder of the tree, and a part after '#' names
a heading of the Markdown file it leads to, as GitHub makes anchors of headings."""
import os
import re
import sys

source = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))
documents = ['README.md', 'CONTRIBUTING.md', 'man/Velmora.1.md']
documents += sorted('docs/' + name for name in os.listdir(os.path.join(source, 'docs')) if name.endswith('.md'))


def without_code(text):
    """The text without fenced blocks, indented blocks and code spans, where nothing is a link."""
    text = re.sub(r'^```.*?^```', '', text, flags=re.S | re.M)
    text = re.sub(r'^(    |\t).*$', '', text, flags=re.M)
    return re.sub(r'`[^`\n]*`', '', text)


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces as hyphens."""
    heading = re.sub(r'[`*_]', '', heading.strip().lower())
    return re.sub(r'[^\w\- ]', '', heading).replace(' ', '-')


def anchors(path):
    with open(path, encoding='utf-8') as f:
        text = re.sub(r'^```.*?^```', '', f.read(), flags=re.S | re.M)
    return {anchor(h) for h in re.findall(r'^#{1,6} +(.*?) *#*$', text, flags=re.M)}


faults = []
links = 0
for document in documents:
    path = os.path.join(source, document)
    with open(path, encoding='utf-8') as f:
        text = without_code(f.read())
    for target in re.findall(r'\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)', text):
        if re.match(r'^[a-z][a-z0-9+.-]*:', target):
            continue  # a URL: nothing of the tree
        links += 1
        name, _, part = target.partition('#')
        where = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not where.startswith(source + os.sep) and where != source:
            faults.append(f'{document}: {target} leads outside the tree')
        elif not os.path.exists(where):
            faults.append(f'{document}: {target}: no {os.path.relpath(where, source)}')
        elif part and where.endswith('.md') and part not in anchors(where):
            faults.append(f'{document}: {target}: no heading "{part}" in {os.path.relpath(where, source)}')
for fault in faults:
    print('docs test:', fault, file=sys.stderr)
if faults:
    sys.exit(1)
print(f'docs test passed: {links} links in {len(documents)} documents lead where they say')
