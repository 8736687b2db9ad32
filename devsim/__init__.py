"""Simulated scanner: the broker's GIOP peer over TCP."""
