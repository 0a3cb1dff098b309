#!/usr/bin/env bash
# Makes the certificates for serving over TLS with workers proven by certificate:
#   DIR/ca.crt, DIR/ca.key          a private certificate authority
#   DIR/server.crt, DIR/server.key  the server's, valid for localhost and 127.0.0.1
#                                   and for each name in SERVER_NAMES (host names
#                                   or addresses, separated by spaces)
#   DIR/NAME.crt, DIR/NAME.key      a worker's, with NAME as its subject common name
# An existing CA and server certificate in DIR are kept, so workers can be added later;
# a worker name that has a certificate in DIR already is refused, unless REPLACE=1.
# Every key is written to a new file, readable by its owner only, and renamed into
# place; a key file that is a symbolic link is refused.
# Usage: [DAYS=N] [SERVER_NAMES="..."] [REPLACE=1] scripts/make-certs.sh DIR [NAME...]
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 DIR [NAME...]" >&2
  exit 2
fi
dir=$1
shift
days=${DAYS:-825}  # DAYS=-1 makes certificates that have expired, for tests
curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1)

for name in "$@"; do
  if ! [[ $name =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] || [ "$name" = ca ] || [ "$name" = server ]; then
    echo "$0: '$name' cannot be a worker name (letters, digits, . _ -; not ca or server)" >&2
    exit 2
  fi
done

mkdir -p "$dir"
umask 077
for name in "$@"; do
  if [ "${REPLACE:-}" != 1 ] && { [ -e "$dir/$name.crt" ] || [ -e "$dir/$name.key" ]; }; then
    echo "$0: '$name' has a certificate in $dir already (REPLACE=1 makes a new one)" >&2
    exit 1
  fi
done
for file in ca server "$@"; do
  if [ -L "$dir/$file.key" ]; then
    echo "$0: $dir/$file.key is a symbolic link: refusing to write a key through it" >&2
    exit 1
  fi
done

# new_key_file NAME: a new empty file beside DIR/NAME.key, owner-only, for openssl to
# write; one left by a failure is removed at the exit.
key=""
trap '[ -z "$key" ] || rm -f "$key"' EXIT
new_key_file() { mktemp "$dir/.$1.key.XXXXXX"; }

if [ ! -f "$dir/ca.crt" ] || [ ! -f "$dir/ca.key" ]; then
  key=$(new_key_file ca)
  openssl req -x509 "${curve[@]}" -nodes -days 3650 -subj "/CN=vokserver CA" \
    -keyout "$key" -out "$dir/ca.crt" 2>/dev/null
  mv -f -T "$key" "$dir/ca.key"
  key=""
fi

# sign NAME EXTENSIONS: DIR/NAME.key and DIR/NAME.crt signed by the CA.
sign() {
  local name=$1 extensions=$2
  key=$(new_key_file "$name")
  openssl req -new "${curve[@]}" -nodes -subj "/CN=$name" \
    -keyout "$key" -out "$dir/$name.csr" 2>/dev/null
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days "$days" -out "$dir/$name.crt" -extfile <(printf '%s\n' "$extensions") 2>/dev/null
  mv -f -T "$key" "$dir/$name.key"
  key=""
  rm -f "$dir/$name.csr"
}

alt_names="DNS:localhost,IP:127.0.0.1"
for server_name in ${SERVER_NAMES:-}; do
  if [[ $server_name =~ ^[0-9.]+$|: ]]; then alt_names+=",IP:$server_name"; else alt_names+=",DNS:$server_name"; fi
done
if [ ! -f "$dir/server.crt" ] || [ ! -f "$dir/server.key" ]; then
  sign server "basicConstraints=CA:FALSE
keyUsage=digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$alt_names"
fi

for name in "$@"; do
  sign "$name" "basicConstraints=CA:FALSE
keyUsage=digitalSignature
extendedKeyUsage=clientAuth"
done
chmod 644 "$dir"/*.crt
echo "certificates in $dir: ca server $*"
