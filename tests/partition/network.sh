# shellcheck shell=bash
# Hosts of their own for the partition test, made of network namespaces on this
# machine: each host has one veth pair to the router namespace, which forwards
# between them; faults are policy rules and qdiscs in the router. Sourced by
# scripts/partition-test.sh; addresses exist only inside the namespaces.

PREFIX=${VOK_PARTITION_PREFIX:-vokpt-}   # another prefix keeps a second run on this machine apart
ROUTER=${PREFIX}router
FAULT_RULES=100                   # the priority every fault rule is added with

# Host names and their number N: the host's address is 10.77.N.2, the router's
# side of its link 10.77.N.1.
host_number() {  # nodeN | hubN | workerN
  case $1 in
    node*) echo "${1#node}" ;;
    hub*) echo $((10 + ${1#hub})) ;;
    worker*) echo $((20 + ${1#worker})) ;;
  esac
}
address() { echo "10.77.$(host_number "$1").2"; }
in_host() { local host=$1; shift; ip netns exec "$PREFIX$host" "$@"; }

# Ends every process in the test's namespaces, of this run or of one that
# crashed, and removes the namespaces.
remove_hosts() {
  local ns pid
  for ns in $(ip netns list | awk -v p="$PREFIX" 'index($1, p) == 1 {print $1}'); do
    for pid in $(ip netns pids "$ns"); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns"
  done
}

make_router() {
  ip netns add "$ROUTER"
  ip -n "$ROUTER" link set lo up
  ip netns exec "$ROUTER" sysctl -qw net.ipv4.ip_forward=1
  if have_netem; then netem=yes; else netem=no; fi
}

add_host() {  # add_host NAME
  local n
  n=$(host_number "$1")
  ip netns add "$PREFIX$1"
  ip link add "r$n" netns "$ROUTER" type veth peer name eth0 netns "$PREFIX$1"
  ip -n "$ROUTER" addr add "10.77.$n.1/24" dev "r$n"
  ip -n "$ROUTER" link set "r$n" up
  ip -n "$PREFIX$1" link set lo up
  ip -n "$PREFIX$1" addr add "10.77.$n.2/24" dev eth0
  ip -n "$PREFIX$1" link set eth0 up
  ip -n "$PREFIX$1" route add default via "10.77.$n.1"
}

# Cuts the hosts of the first list from those of the second, both ways:
# prohibit answers with an ICMP error at once, blackhole drops in silence.
cut_off() {  # cut_off prohibit|blackhole "HOST..." "HOST..."
  local a b
  for a in $2; do
    for b in $3; do
      ip -n "$ROUTER" rule add pref "$FAULT_RULES" from "$(address "$a")" to "$(address "$b")" "$1"
      ip -n "$ROUTER" rule add pref "$FAULT_RULES" from "$(address "$b")" to "$(address "$a")" "$1"
    done
  done
}

heal_cuts() {
  while ip -n "$ROUTER" rule del pref "$FAULT_RULES" 2>/dev/null; do :; done
}

# A slow link: netem's delay and loss when the kernel has it (netem=yes, set by
# make_router); otherwise a token bucket that holds the link to a trickle,
# with packets queued up to a latency.
have_netem() {
  ip netns exec "$ROUTER" tc qdisc add dev lo root netem delay 1ms 2>/dev/null &&
    ip netns exec "$ROUTER" tc qdisc del dev lo root
}

slow_link_qdisc() {
  if [ "$netem" = yes ]; then echo "netem delay 300ms 100ms loss 5%"; else echo "tbf rate 256kbit burst 8kb latency 500ms"; fi
}

slow_link() {  # slow_link HOST: both directions of the host's link
  local n
  n=$(host_number "$1")
  # shellcheck disable=SC2046  # the qdisc's words are separate arguments
  ip netns exec "$ROUTER" tc qdisc add dev "r$n" root $(slow_link_qdisc)
  # shellcheck disable=SC2046
  in_host "$1" tc qdisc add dev eth0 root $(slow_link_qdisc)
}

heal_slow_link() {  # heal_slow_link HOST
  ip netns exec "$ROUTER" tc qdisc del dev "r$(host_number "$1")" root
  in_host "$1" tc qdisc del dev eth0 root
}
