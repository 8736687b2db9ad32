STUB_HELPERS = ""
def emit_stub_declaration(i): return ""
def emit_stub_definition(i, s): return ""
