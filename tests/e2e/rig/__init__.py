"""End-to-end test rig: a private desktop per test and fakes for what lies outside the client."""
