"""Reads who signed a PE file and who timestamped it, from the file's own certificate table
(used by cmake/sign.py and cmake/build_report.py).

  signature_of(path) -> None (no signature) or
      {"subject", "issuer": the signer certificate's names in OpenSSL's one-line form (/CN=...),
       "sha256", "sha1": its fingerprints (lower-case hex, over the certificate's DER),
       "not_after": when it expires ("2026-12-20 08:46:22 UTC"),
       "timestamp": None or {"authority": the timestamp signer's subject, "time": as not_after}}

The table holds a PKCS#7 SignedData; its signer is the certificate that the first SignerInfo names
(by issuer and serial number, or by subject key identifier). A timestamp is either an RFC 3161
token in the unsigned attribute 1.3.6.1.4.1.311.3.3.1 (what osslsigncode -ts, signtool /tr and
jsign write) or an Authenticode counter-signature (1.2.840.113549.1.9.6, signtool /t), whose
signing time is its own. Read from the bytes rather than from a tool's printed output, which
differs between osslsigncode versions.
"""
import datetime
import hashlib
import struct
import subprocess

OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
OID_COUNTER_SIGNATURE = "1.2.840.113549.1.9.6"
OID_SIGNING_TIME = "1.2.840.113549.1.9.5"
OID_SUBJECT_KEY_ID = "2.5.29.14"
CERTIFICATE_TYPE_PKCS_SIGNED_DATA = 0x0002


class Element:
    """One BER/DER element: its tag byte, its content, and the whole encoding."""

    def __init__(self, data, tag, header_at, start, end, next_at):
        self.data, self.tag, self.header_at = data, tag, header_at
        self.start, self.end, self.next_at = start, end, next_at

    @property
    def content(self):
        return self.data[self.start:self.end]

    @property
    def encoding(self):
        return self.data[self.header_at:self.next_at]

    def children(self):
        at, found = self.start, []
        while at < self.end:
            child = read_element(self.data, at, self.end)
            found.append(child)
            at = child.next_at
        return found


def read_element(data, at, limit=None):
    """The element at `at`; ValueError when it does not fit before `limit`."""
    limit = len(data) if limit is None else limit
    begin = at
    if at + 2 > limit:
        raise ValueError("an element runs past its end")
    tag, first = data[at], data[at + 1]
    if tag & 0x1F == 0x1F:
        raise ValueError("a high tag number")
    at += 2
    if first == 0x80:
        # Indefinite length (BER, as some Windows signers write): children up to two zero bytes.
        if not tag & 0x20:
            raise ValueError("an indefinite length on a primitive element")
        start = at
        while True:
            if at + 2 > limit:
                raise ValueError("an indefinite length without its end")
            if data[at] == 0 and data[at + 1] == 0:
                return Element(data, tag, begin, start, at, at + 2)
            at = read_element(data, at, limit).next_at
    if first & 0x80:
        count = first & 0x7F
        if count == 0 or count > 4 or at + count > limit:
            raise ValueError("a bad length")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    else:
        length = first
    if at + length > limit:
        raise ValueError("an element runs past its end")
    return Element(data, tag, begin, at, at + length, at + length)


def oid_text(element):
    content = element.content
    if element.tag != 0x06 or not content:
        raise ValueError("not an object identifier")
    parts, value = [], 0
    for byte in content:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(value)
            value = 0
    first = min(parts[0] // 40, 2)
    return ".".join(str(part) for part in [first, parts[0] - 40 * first] + parts[1:])


def der_time(element):
    """A UTCTime or GeneralizedTime as "YYYY-MM-DD HH:MM:SS UTC"."""
    text = element.content.decode("ascii")
    if element.tag == 0x17:  # UTCTime: YYMMDDHHMMSSZ, years 1950 to 2049
        year = int(text[:2])
        text = f"{1900 + year if year >= 50 else 2000 + year}{text[2:]}"
    elif element.tag != 0x18:
        raise ValueError("not a time")
    digits = text.rstrip("Z").split(".")[0]
    moment = datetime.datetime.strptime(digits, "%Y%m%d%H%M%S")
    return moment.strftime("%Y-%m-%d %H:%M:%S UTC")


def context_child(element, number):
    """The first child with the context tag [number], or None."""
    for child in element.children():
        if child.tag & 0xC0 == 0x80 and child.tag & 0x1F == number:
            return child
    return None


class Certificate:
    def __init__(self, element):
        self.der = bytes(element.encoding)
        fields = element.children()[0].children()
        if fields[0].tag == 0xA0:  # [0] version
            fields = fields[1:]
        self.serial = bytes(fields[0].content)
        self.issuer = bytes(fields[2].encoding)
        self.not_after = der_time(fields[3].children()[1])
        self.key_id = None
        extensions = [field for field in fields[5:] if field.tag == 0xA3]
        if extensions:
            for extension in extensions[0].children()[0].children():
                parts = extension.children()
                if oid_text(parts[0]) == OID_SUBJECT_KEY_ID:
                    self.key_id = bytes(read_element(parts[-1].content, 0).content)

    def names(self):
        """(subject, issuer) in OpenSSL's one-line form."""
        result = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-issuer", "-nameopt", "compat"],
                                input=self.der, capture_output=True)
        lines = dict(line.split("=", 1) for line in result.stdout.decode("utf-8", "replace").splitlines() if "=" in line)
        if result.returncode != 0 or "subject" not in lines or "issuer" not in lines:
            raise ValueError("openssl cannot read the certificate's names")
        return lines["subject"].strip(), lines["issuer"].strip()


def signed_data(content_info):
    """The SignedData element of a ContentInfo."""
    parts = content_info.children()
    if oid_text(parts[0]) != OID_SIGNED_DATA or len(parts) < 2:
        raise ValueError("not PKCS#7 signed data")
    return parts[1].children()[0]


def certificates_and_signers(signed):
    parts = signed.children()
    certificates = []
    certificate_set = [part for part in parts if part.tag == 0xA0]
    if certificate_set:
        certificates = [Certificate(child) for child in certificate_set[0].children() if child.tag == 0x30]
    signer_infos = parts[-1]
    if signer_infos.tag != 0x31:
        raise ValueError("no signer infos")
    return certificates, signer_infos.children()


def certificate_of(signer_info, certificates):
    """The certificate a SignerInfo names, or None."""
    sid = signer_info.children()[1]
    if sid.tag == 0x30:  # issuerAndSerialNumber
        issuer, serial = sid.children()
        for certificate in certificates:
            if certificate.issuer == bytes(issuer.encoding) and certificate.serial == bytes(serial.content):
                return certificate
    elif sid.tag == 0x80:  # [0] subjectKeyIdentifier
        for certificate in certificates:
            if certificate.key_id == bytes(sid.content):
                return certificate
    return None


def attributes(signer_info, number):
    """{oid: [value element, ...]} of a SignerInfo's [0] (signed) or [1] (unsigned) attributes."""
    found = {}
    attribute_set = context_child(signer_info, number)
    if attribute_set is not None:
        for attribute in attribute_set.children():
            kind, values = attribute.children()[:2]
            found.setdefault(oid_text(kind), []).extend(values.children())
    return found


def timestamp_of(signer_info, certificates):
    unsigned = attributes(signer_info, 1)
    if OID_RFC3161_TIMESTAMP in unsigned:
        token = signed_data(unsigned[OID_RFC3161_TIMESTAMP][0])
        parts = token.children()
        encapsulated = parts[2].children()  # eContentType, [0] eContent (OCTET STRING of TSTInfo)
        tst_info = read_element(encapsulated[1].children()[0].content, 0)
        gen_time = [child for child in tst_info.children() if child.tag == 0x18][0]
        token_certificates, token_signers = certificates_and_signers(token)
        authority = certificate_of(token_signers[0], token_certificates + certificates)
        return {"authority": authority.names()[0] if authority else None, "time": der_time(gen_time)}
    if OID_COUNTER_SIGNATURE in unsigned:
        counter = unsigned[OID_COUNTER_SIGNATURE][0]
        signed_attributes = attributes(counter, 0)
        time = der_time(signed_attributes[OID_SIGNING_TIME][0]) if OID_SIGNING_TIME in signed_attributes else None
        authority = certificate_of(counter, certificates)
        return {"authority": authority.names()[0] if authority else None, "time": time}
    return None


def certificate_table(path):
    """The bytes of the first entry of a PE file's certificate table, or None when it has none."""
    with open(path, "rb") as f:
        head = f.read(4096)
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if head[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        optional = pe + 24
        magic = struct.unpack_from("<H", head, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        offset, size = struct.unpack_from("<II", head, directories + 4 * 8)
        if not size:
            return None
        f.seek(offset)
        table = f.read(size)
    if len(table) < 8:
        raise ValueError("its certificate table is cut short")
    length, _, kind = struct.unpack_from("<IHH", table, 0)
    if kind != CERTIFICATE_TYPE_PKCS_SIGNED_DATA or not 8 < length <= len(table):
        raise ValueError("its certificate table holds no PKCS#7 signature")
    return table[8:length]


def signature_of(path):
    """Who signed the PE file at `path` and who timestamped it (see the module's text); None when
    it is not signed. ValueError when the signature cannot be read."""
    table = certificate_table(path)
    if table is None:
        return None
    try:
        signed = signed_data(read_element(table, 0))
        certificates, signers = certificates_and_signers(signed)
        if not signers:
            raise ValueError("no signer")
        certificate = certificate_of(signers[0], certificates)
        if certificate is None:
            raise ValueError("the signer's certificate is not in the signature")
        subject, issuer = certificate.names()
        return {
            "subject": subject,
            "issuer": issuer,
            "sha256": hashlib.sha256(certificate.der).hexdigest(),
            "sha1": hashlib.sha1(certificate.der).hexdigest(),
            "not_after": certificate.not_after,
            "timestamp": timestamp_of(signers[0], certificates),
        }
    except (IndexError, KeyError, UnicodeDecodeError) as e:
        raise ValueError(f"its signature is not PKCS#7 as Authenticode writes it ({type(e).__name__})") from e


def colon_hex(digest):
    """A fingerprint as certificate viewers print it: AB:CD:..."""
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2)).upper()
