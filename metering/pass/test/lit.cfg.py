# lit configuration of the metering pass tests: each .ll/.c file checks one behaviour.
import os

import lit.formats

config.name = "vorn-metering"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".ll", ".c"]
config.excludes = ["Inputs"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = os.path.join(config.vorn_binary_dir, "metering", "pass", "test")

config.environment["PATH"] = os.pathsep.join([config.llvm_tools_dir, config.environment.get("PATH", "")])
config.substitutions.append(("%plugin", config.vorn_metering_plugin))
# -load registers the plugin's options before opt reads its command line.
config.substitutions.append(
    ("%opt", "opt -load={0} -load-pass-plugin={0}".format(config.vorn_metering_plugin)))
config.substitutions.append(("%clang", config.vorn_clang))
config.substitutions.append(("%seed", config.vorn_metering_seed))
