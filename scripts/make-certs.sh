#!/usr/bin/env bash
# Makes the certificates for serving over TLS with workers proven by certificate:
#   DIR/ca.crt, DIR/ca.key          a private certificate authority
#   DIR/server.crt, DIR/server.key  the server's, valid for localhost and 127.0.0.1
#                                   and for each name in SERVER_NAMES (host names
#                                   or addresses, separated by spaces)
#   DIR/NAME.crt, DIR/NAME.key      a worker's, with NAME as its subject common name
# An existing CA and server certificate in DIR are kept, so workers can be added later.
# Usage: [DAYS=N] [SERVER_NAMES="..."] scripts/make-certs.sh DIR [NAME...]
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

if [ ! -f "$dir/ca.crt" ] || [ ! -f "$dir/ca.key" ]; then
  openssl req -x509 "${curve[@]}" -nodes -days 3650 -subj "/CN=vokserver CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
fi

# sign NAME EXTENSIONS: DIR/NAME.key and DIR/NAME.crt signed by the CA.
sign() {
  local name=$1 extensions=$2
  openssl req -new "${curve[@]}" -nodes -subj "/CN=$name" \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>/dev/null
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days "$days" -out "$dir/$name.crt" -extfile <(printf '%s\n' "$extensions") 2>/dev/null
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
