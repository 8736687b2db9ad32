SKELETON_HELPERS = ""
def emit_skeleton_declaration(i): return ""
def emit_skeleton_definition(i): return ""
