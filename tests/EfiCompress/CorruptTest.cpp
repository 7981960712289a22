// Damaged and edge-case streams: statuses, never a crash or an access
// outside the buffers (run under AddressSanitizer in ./x test).
