// The library's C entry points.
