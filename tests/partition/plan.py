"""The faults of one run, drawn from a seed: one line per fault,
  <seconds from the start> <seconds it lasts> <kind> <arguments...>
one after another with a pause between, until the run's minutes are used.
The same seed and minutes always give the same faults, so a run can be replayed."""
import argparse
import random

NODES, HUBS, WORKERS = 3, 3, 4
CUTS = ("prohibit", "blackhole")   # refused at once, or lost without a word


def isolate_node(pick):
    return ["isolate-node", pick.randint(1, NODES), pick.choice(("with-hub", "without-hub")), pick.choice(CUTS)]


def split_hubs(pick):
    return ["split-hubs", pick.randint(1, NODES), pick.choice(CUTS)]


def cut_hub_workers(pick):
    return ["cut-hub-workers", pick.randint(1, HUBS), pick.choice(CUTS)]


def cut_worker(pick):
    return ["cut-worker", pick.randint(1, WORKERS), pick.choice(CUTS)]


def slow_link(pick):
    return ["slow-link", pick.choice(["node%d" % n for n in range(1, NODES + 1)] + ["hub%d" % h for h in range(1, HUBS + 1)])]


def kill_hub(pick):
    return ["kill-hub", pick.randint(1, HUBS)]


def kill_node(pick):
    return ["kill-node", pick.randint(1, NODES)]


KINDS = (isolate_node, split_hubs, cut_hub_workers, cut_worker, slow_link, kill_hub, kill_node)


def plan(seed, minutes):
    pick = random.Random(seed)
    faults, at = [], pick.randint(5, 15)
    while at < minutes * 60:
        lasts = pick.randint(10, 55)      # some past the hubs' 40 s patience with their database
        faults.append([at, lasts] + pick.choice(KINDS)(pick))
        at += lasts + pick.randint(5, 20)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--minutes", type=float, required=True)
    args = parser.parse_args()
    for fault in plan(args.seed, args.minutes):
        print(" ".join(str(field) for field in fault))


if __name__ == "__main__":
    main()
