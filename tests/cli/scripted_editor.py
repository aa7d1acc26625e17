# The editor of the compose tests, run as $VISUAL FILE: it copies what it
# was given to $SNAPSHOT, applies the Python statements of $EDIT_SCRIPT to
# the variable `text` (the file's contents), writes the result back and
# exits with $EDIT_STATUS (0 when unset).
import os
import sys

path = sys.argv[1]
with open(path, encoding='utf-8') as f:
    text = f.read()
if os.environ.get('SNAPSHOT'):
    with open(os.environ['SNAPSHOT'], 'w', encoding='utf-8') as f:
        f.write(text)
script = os.environ.get('EDIT_SCRIPT', '')
if script:
    exec(script)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
sys.exit(int(os.environ.get('EDIT_STATUS', '0')))
