#!/usr/bin/env bash
# Signing as scripts/sign does it for the release, with a throwaway
# self-signed certificate made here: the DLL, the devkit's DLLs and the
# minimal host are signed and their signatures verify against that
# certificate; signing changes none of check-binary's rows nor the debug
# directory (the PDB still matches); the signed DLL still loads and passes
# the minimal host under wine; and verification fails for a signed file
# changed afterwards, for an unsigned file, and against other roots. Then a
# SHA256SUMS of the signed files gets a detached signature (--detach), from
# the certificate and key and from a PKCS#12 file with a password, which
# verifies against the certificate, as the archive's README has a team do it
# with openssl, and fails for a changed SHA256SUMS, for another certificate,
# and for a missing signature.
#
#   signing_test.sh <work folder> <build's bin/> <scripts/> <emulator...>
set -euo pipefail
work=$1 bin=$2 scripts=$3
shift 3
emulator=("$@")

rm -rf "$work"
mkdir -p "$work/signed"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout key.pem -out cert.pem \
    -subj "/CN=proxy_korvex signing test" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=digitalSignature" >openssl.log 2>&1 ||
    { cat openssl.log >&2; exit 1; }
files=(proxy_korvex.dll korvex.dll fennet.dll minimal_host_cxx17.exe)
for file in "${files[@]}"; do
    cp "$bin/$file" signed/
    cp "$bin/$file" "unsigned_$file"
done

# What signing must leave as it was: every rule's row, and the debug
# directory with the PDB's identity.
[ -x "$PK_LLVM_BIN_DIR/llvm-readobj" ] || { echo "no llvm-readobj in PK_LLVM_BIN_DIR ($PK_LLVM_BIN_DIR)" >&2; exit 1; }
facts() { # file
    python3 "$scripts/check-binary" "$1" | tail -n +2 || true
    "$PK_LLVM_BIN_DIR/llvm-readobj" --coff-debug-directory "$1" |
        grep -E 'PDBSignature|PDBAge|PDBFileName' || true
}
for file in "${files[@]}"; do facts "signed/$file" >"before_$file.txt"; done

PK_SIGN_CERT=cert.pem PK_SIGN_KEY=key.pem PK_SIGN_CAFILE=cert.pem \
    "$scripts/sign" "${files[@]/#/signed/}"

failures=0
for file in "${files[@]}"; do
    facts "signed/$file" >"after_$file.txt"
    if ! diff -u "before_$file.txt" "after_$file.txt"; then
        echo "FAILED: signing $file changed what check-binary or the debug directory shows" >&2
        failures=1
    fi
done

# The signed DLL and devkit, driven by the signed minimal host.
if ! output=$(cd signed && "${emulator[@]}" minimal_host_cxx17.exe 2>&1) ||
    ! grep -q "minimal host: all as expected" <<<"$output"; then
    printf '%s\n' "$output" >&2
    echo "FAILED: the minimal host with the signed DLL" >&2
    failures=1
fi

# Verification: each case with the file and the roots it trusts, and
# whether it must verify.
# flip_byte <file> <offset>: the byte at <offset> with every bit inverted, so
# that the file changes whatever the byte was (a byte set to a fixed value
# would leave a file that already held it, such as the 0xCC padding of
# code, as it was).
flip_byte() {
    python3 -c 'import sys
path, offset = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
data[offset] ^= 0xFF
open(path, "wb").write(data)' "$1" "$2"
}
cp signed/proxy_korvex.dll tampered.dll
flip_byte tampered.dll $(($(stat -c %s tampered.dll) / 2))
cmp -s tampered.dll signed/proxy_korvex.dll && { echo "FAILED: tampered.dll is unchanged" >&2; exit 1; }
other_roots=/etc/ssl/certs/ca-certificates.crt
cases=(
    "signed with the certificate trusted|signed/proxy_korvex.dll|cert.pem|0"
    "changed after signing|tampered.dll|cert.pem|1"
    "not signed|unsigned_proxy_korvex.dll|cert.pem|1"
    "signed, the certificate not trusted|signed/proxy_korvex.dll|$other_roots|1"
)
for row in "${cases[@]}"; do
    IFS='|' read -r what file roots expected <<<"$row"
    status=0
    PK_SIGN_CAFILE=$roots "$scripts/sign" --verify "$file" >verify.log 2>&1 || status=$?
    if [ "$status" != "$expected" ]; then
        cat verify.log >&2
        echo "FAILED: $what: scripts/sign --verify exited $status, not $expected" >&2
        failures=1
    fi
done

# The checksums' detached signature. Another certificate, which signed
# nothing here; and the PKCS#12 file of the signing certificate, with a
# password that only the environment passes on.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout other_key.pem -out other_cert.pem \
    -subj "/CN=proxy_korvex someone else" >>openssl.log 2>&1 || { cat openssl.log >&2; exit 1; }
password="signing-test-$$"
PK_SIGN_PASSWORD=$password openssl pkcs12 -export -inkey key.pem -in cert.pem -out team.p12 \
    -passout env:PK_SIGN_PASSWORD >>openssl.log 2>&1 || { cat openssl.log >&2; exit 1; }
mkdir -p sums/from_pem sums/from_p12
(cd signed && sha256sum "${files[@]}") >sums/from_pem/SHA256SUMS
cp sums/from_pem/SHA256SUMS sums/from_p12/SHA256SUMS
if ! PK_SIGN_CERT=cert.pem PK_SIGN_KEY=key.pem PK_SIGN_CAFILE=cert.pem \
        "$scripts/sign" --detach sums/from_pem/SHA256SUMS >detach.log 2>&1 ||
    ! env -u PK_SIGN_CERT -u PK_SIGN_KEY PK_SIGN_PKCS12=team.p12 PK_SIGN_PASSWORD=$password \
        PK_SIGN_CAFILE=cert.pem "$scripts/sign" --detach sums/from_p12/SHA256SUMS >>detach.log 2>&1; then
    cat detach.log >&2
    echo "FAILED: scripts/sign --detach SHA256SUMS" >&2
    failures=1
fi
for form in from_pem from_p12; do
    if [ "$(openssl asn1parse -inform DER -in "sums/$form/SHA256SUMS.p7s" 2>/dev/null |
            grep -c 'pkcs7-signedData')" -lt 1 ]; then
        echo "FAILED: sums/$form/SHA256SUMS.p7s is not a DER CMS signed-data" >&2
        failures=1
    fi
done
mkdir -p sums/changed sums/unsigned
cp sums/from_pem/SHA256SUMS sums/from_pem/SHA256SUMS.p7s sums/changed/
flip_byte sums/changed/SHA256SUMS 0
cmp -s sums/changed/SHA256SUMS sums/from_pem/SHA256SUMS &&
    { echo "FAILED: the changed SHA256SUMS is unchanged" >&2; exit 1; }
cp sums/from_pem/SHA256SUMS sums/unsigned/
# Each case: the folder of SHA256SUMS, the certificate trusted, and whether
# it must verify; by scripts/sign --verify --detach and by the README's
# openssl command.
detached_cases=(
    "signed from the certificate and key|from_pem|cert.pem|0"
    "signed from the PKCS#12 file|from_p12|cert.pem|0"
    "SHA256SUMS changed after signing|changed|cert.pem|1"
    "another certificate trusted|from_pem|other_cert.pem|1"
    "no SHA256SUMS.p7s|unsigned|cert.pem|1"
)
for row in "${detached_cases[@]}"; do
    IFS='|' read -r what folder roots expected <<<"$row"
    status=0
    PK_SIGN_CAFILE=$roots "$scripts/sign" --verify --detach "sums/$folder/SHA256SUMS" \
        >verify.log 2>&1 || status=$?
    readme=0
    openssl cms -verify -binary -inform DER -in "sums/$folder/SHA256SUMS.p7s" \
        -content "sums/$folder/SHA256SUMS" -CAfile "$roots" -purpose any -out /dev/null \
        >>verify.log 2>&1 || readme=1
    if [ "$status" != "$expected" ] || [ "$readme" != "$expected" ]; then
        cat verify.log >&2
        echo "FAILED: $what: scripts/sign --verify --detach exited $status, the README's" \
            "openssl command $([ $readme -eq 0 ] && echo verified || echo refused);" \
            "expected $([ "$expected" -eq 0 ] && echo verified || echo refused)" >&2
        failures=1
    fi
done
# The password is never printed.
if grep -rqF -- "$password" detach.log verify.log; then
    echo "FAILED: the PKCS#12 file's password appears in scripts/sign's output" >&2
    failures=1
fi

[ $failures -eq 0 ] || exit 1
echo "signed ${#files[@]} binaries; each verifies, keeps its rows and PDB; the minimal host passes;"
echo "SHA256SUMS signed detached (certificate and key, PKCS#12): verifies, and refuses" \
    "$((${#detached_cases[@]} - 2)) bad cases"
