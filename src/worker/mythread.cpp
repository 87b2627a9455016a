// The worker thread and its road; filled in by the worker.
