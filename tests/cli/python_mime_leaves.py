# The leaf parts of messages as Python's email package (policy=default)
# reads them, in the form of "mirabox-cli inspect mime": for each FILE a
# line "== NAME", then one line per leaf: type, charset or "-", file name
# or "-", decoded size, SHA-256 of the decoded bytes (text parts with
# single line feeds).
#
# Two kinds of part are reported without size and digest ("?"), because
# Python keeps no bytes for them: message/delivery-status, whose body it
# splits into header blocks, and message/external-body, whose phantom
# header it parses as a message of its own. Mirabox shows each as one part
# with its body.
import email
import email.policy
import hashlib
import sys

OPAQUE = ('message/delivery-status', 'message/external-body')


def leaves(msg, out):
    ctype = msg.get_content_type()
    fn = msg.get_filename()
    fn = '-' if fn is None else ' '.join(fn.split('\t'))
    cs = msg.get_content_charset() or '-'
    if ctype in OPAQUE:
        out.append('%s\t%s\t%s\t?\t?' % (ctype, cs, fn))
        return
    if msg.is_multipart():
        for p in msg.get_payload():
            leaves(p, out)
        return
    data = msg.get_payload(decode=True)
    if data is None:
        data = b''
    if msg.get_content_maintype() == 'text':
        data = data.replace(b'\r\n', b'\n')
    out.append('%s\t%s\t%s\t%d\t%s' % (ctype, cs, fn, len(data), hashlib.sha256(data).hexdigest()))


for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)
    out = []
    leaves(m, out)
    print('==', path.rsplit('/', 1)[-1])
    for line in out:
        print(line)
