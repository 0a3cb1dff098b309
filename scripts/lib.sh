# Helpers shared by the scripts; sourced, not run.

# The MariaDB server binary; it lives in sbin, which a normal user's PATH may lack.
mariadbd_path() {
  PATH=$PATH:/usr/sbin:/usr/local/sbin command -v mariadbd
}

# A loopback TCP port that nothing listens on at the moment.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
