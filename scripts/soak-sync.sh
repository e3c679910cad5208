#!/usr/bin/env bash
# Sync soak (not a test): two devices on the hosted-service fake for TAVLIN_SOAK_SECONDS
# (default 180) with random edits, creations, renames and deletes on both sides, the fake
# dropping every tenth request and restarting once; both devices hold a document with a comment,
# a link and a table open in an editor, and while the service is away from time to time both
# type into the same paragraph of it. Prints the seed of its choices first (TAVLIN_SOAK_SEED=N
# repeats them) and the counts at the end; fails when the two workspaces differ at the end
# (paths or texts), a side's last write of a file or a word typed into an open document is
# nowhere to be found, or a conflict copy was made twice for one conflict.
set -euo pipefail
cd "$(dirname "$0")/.."
exec npx vitest bench --run --config web/vite.config.ts web/account/sync/soak.bench.ts
